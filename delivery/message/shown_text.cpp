// The two ways outside text is shown, on one implementation.
#include "delivery/message/shown_text.hpp"

#include "base/ascii.hpp"
#include "base/hex_digits.hpp"
#include "delivery/message/header_text.hpp"

namespace envoi::delivery {
namespace {

// Characters that are valid text but act on the terminal instead of
// showing: the C1 controls, and the direction embeddings, overrides and
// isolates, which can make a line read in another order than it holds.
bool actsOnTheTerminal(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHexByte(out, byte, HexCase::lower);
}

// True when the bytes of `text` from `at` on begin with "x" and two hex
// digits: a backslash before them would read as an escape.
bool escapeFollows(const std::string& text, std::size_t at) {
  return text.size() - at >= 3 && text[at] == 'x' && isAsciiHexDigit(text[at + 1]) &&
         isAsciiHexDigit(text[at + 2]);
}

// Appends how the byte at `at` of `text`, taken alone, shows; a backslash
// also looks at the bytes after it.
void appendByte(std::string& out, const std::string& text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const bool readsAsEscape = byte == '\\' && escapeFollows(text, at + 1);
  if (byte >= 0x20 && byte < 0x7F && !readsAsEscape) {
    out += static_cast<char>(byte);
  } else {
    appendEscape(out, byte);
  }
}

// `text` shown byte by byte; with `keepUtf8`, a well-formed UTF-8 sequence
// that does not act on the terminal stays whole.
std::string shown(const std::string& text, bool keepUtf8) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t character = 0;
    const std::size_t length = keepUtf8 && byte >= 0x80 ? utf8SequenceAt(text, i, character) : 0;
    if (length > 1 && !actsOnTheTerminal(character)) {
      out.append(text, i, length);
      i += length;
    } else if (length > 1) {
      for (const std::size_t end = i + length; i < end; ++i)
        appendEscape(out, static_cast<unsigned char>(text[i]));
    } else {
      appendByte(out, text, i);  // what follows is judged on its own
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string diagnosticText(const std::string& text) { return shown(text, false); }

std::size_t diagnosticGrowth(const std::string& text, char next) {
  const auto byte = static_cast<unsigned char>(next);
  const std::size_t own = byte >= 0x20 && byte < 0x7F ? 1 : 4;
  // Only a backslash three bytes back can become an escape of its own.
  const std::size_t n = text.size();
  const bool completes = n >= 3 && text[n - 3] == '\\' && text[n - 2] == 'x' &&
                         isAsciiHexDigit(text[n - 1]) && isAsciiHexDigit(next);
  return completes ? own + 3 : own;
}

std::string summaryText(const std::string& text) { return shown(text, true); }

}  // namespace envoi::delivery
