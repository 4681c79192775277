// Reading wire text back in tests: CRLF lines, and base64 decoded strictly so
// that a malformed text fails the test instead of decoding to something.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace envoi::testing {

// The lines of `text` split at each CRLF; the piece after the last CRLF is
// the last line (empty when the text ends with CRLF).
inline std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find("\r\n", start);
    result.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return result;
    start = end + 2;
  }
}

// The bytes of `text` in standard base64, or nothing unless it is exactly
// that: a length that is a multiple of 4, characters of the alphabet only,
// "=" only as the last one or two, and the bits that padding leaves over
// zero. No line breaks, spaces or other characters are skipped. When it
// gives nothing, `why` (if given) says where the text went wrong.
inline std::optional<std::string> decodeBase64(std::string_view text, std::string* why = nullptr) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (text.size() % 4 != 0)
    return fail("length " + std::to_string(text.size()) + " is no multiple of 4");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t digits = text.size() - padding;
  std::string out;
  unsigned bits = 0;
  unsigned count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const auto value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos)
      return fail("character " + std::to_string(static_cast<unsigned char>(text[i])) + " at " +
                  std::to_string(i));
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  if ((bits & ((1u << count) - 1)) != 0) return fail("padding bits not zero");
  return out;
}

}  // namespace envoi::testing
