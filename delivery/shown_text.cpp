// The two ways outside text is shown, on one implementation.
#include "delivery/shown_text.hpp"

#include "delivery/header_text.hpp"
#include "delivery/hex_digits.hpp"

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

// Appends how `byte`, taken alone, shows.
void appendByte(std::string& out, unsigned char byte) {
  if (byte == '\\') {
    out += "\\\\";
  } else if (byte >= 0x20 && byte < 0x7F) {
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
      appendByte(out, byte);  // what follows is judged on its own
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string diagnosticText(const std::string& text) { return shown(text, false); }

std::size_t diagnosticWidth(unsigned char byte) {
  if (byte == '\\') return 2;
  return byte >= 0x20 && byte < 0x7F ? 1 : 4;
}

std::string summaryText(const std::string& text) { return shown(text, true); }

}  // namespace envoi::delivery
