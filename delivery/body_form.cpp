// The body's wire form: CRLF line ends, then 7bit or quoted-printable.
#include "delivery/body_form.hpp"

#include <utility>

#include "delivery/header_text.hpp"  // isValidUtf8

namespace envoi::delivery {
namespace {

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string normaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string encodeQuotedPrintable(const std::string& crlfText) {
  std::string out;
  out.reserve(crlfText.size() * 3 / 2);
  std::size_t column = 0;
  auto emit = [&](const char* piece, std::size_t length, bool lineEndsAfter) {
    // A soft break "=" must fit too, unless the line ends right here.
    const std::size_t limit = lineEndsAfter ? 76 : 75;
    if (column + length > limit) {
      out += "=\r\n";
      column = 0;
    }
    out.append(piece, length);
    column += length;
  };
  const std::size_t n = crlfText.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(crlfText[i]);
    if (c == '\r' && i + 1 < n && crlfText[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const bool lineEndsAfter =
        i + 1 == n || (crlfText[i + 1] == '\r' && i + 2 < n && crlfText[i + 2] == '\n');
    const bool literal =
        (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndsAfter);
    if (literal) {
      const char piece[1] = {static_cast<char>(c)};
      emit(piece, 1, lineEndsAfter);
    } else {
      const char piece[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      emit(piece, 3, lineEndsAfter);
    }
  }
  return out;
}

BodyForm prepareBody(const std::string& text) {
  BodyForm form;
  std::string crlf = normaliseLineEnds(text);
  bool sevenBit = true;
  bool high = false;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(crlf[i]);
    if (c == '\r') {  // always the start of CRLF here
      lineLength = 0;
      ++i;
      continue;
    }
    if (c >= 0x80) high = true;
    if (c == 0 || c >= 0x80 || ++lineLength > 998) sevenBit = false;
  }
  form.contentType = high && isValidUtf8(crlf) ? "text/plain; charset=utf-8" : "text/plain";
  if (sevenBit) {
    form.transferEncoding = "7bit";
    form.data = std::move(crlf);
  } else {
    form.transferEncoding = "quoted-printable";
    form.data = encodeQuotedPrintable(crlf);
  }
  return form;
}

}  // namespace envoi::delivery
