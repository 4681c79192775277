// The body file's byte-order mark: UTF-16 made UTF-8, a UTF-8 mark dropped.
#include "delivery/message/body_text.hpp"

#include <cstddef>
#include <cstdint>

namespace envoi::delivery {
namespace {

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF, no
// surrogate) to `out`.
void appendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[continuations] | (c >> (6 * continuations)));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) {
    out += static_cast<char>(0x80 | ((c >> shift) & 0x3F));
  }
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `content` after its byte-order mark (2 bytes), UTF-16 in the byte order
// the mark gave, as UTF-8.
Result<std::string> utf8FromUtf16(const std::string& content, bool bigEndian) {
  if (content.size() % 2 != 0) return Failure{"UTF-16 text of an odd number of bytes", ""};
  const auto unitAt = [&content, bigEndian](std::size_t i) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(content[i]);
    const auto second = static_cast<unsigned char>(content[i + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  std::string text;
  // Each unit gives at most 3 bytes; a pair of units gives 4.
  text.reserve((content.size() - 2) / 2 * 3);
  for (std::size_t i = 2; i < content.size(); i += 2) {
    std::uint32_t c = unitAt(i);
    if (isHighSurrogate(c) && i + 2 < content.size() && isLowSurrogate(unitAt(i + 2))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
      i += 2;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      return Failure{"UTF-16 text with a lone surrogate at byte " + std::to_string(i), ""};
    }
    appendUtf8(c, text);
  }
  return text;
}

bool startsWith(const std::string& content, const char* mark, std::size_t length) {
  return content.compare(0, length, mark, length) == 0;
}

}  // namespace

Result<std::string> bodyTextOf(std::string content) {
  if (startsWith(content, "\xFF\xFE", 2)) return utf8FromUtf16(content, false);
  if (startsWith(content, "\xFE\xFF", 2)) return utf8FromUtf16(content, true);
  if (startsWith(content, "\xEF\xBB\xBF", 3)) content.erase(0, 3);
  return content;
}

}  // namespace envoi::delivery
