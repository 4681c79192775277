// The body's wire form: CRLF line ends, then 7bit or quoted-printable.
#include "delivery/message/body_form.hpp"

#include <algorithm>
#include <cstring>

#include "base/hex_digits.hpp"
#include "delivery/message/header_text.hpp"  // isValidUtf8, kLineLimit
#include "delivery/message/pending_text.hpp"

namespace envoi::delivery {

BodyForm describeBody(const std::string& text, const std::string& otherCharset) {
  BodyForm form;
  bool sevenBit = true;
  bool high = false;
  std::size_t lineLength = 0;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\r' || c == '\n') {  // every line end becomes CRLF
      lineLength = 0;
      continue;
    }
    if (c >= 0x80) high = true;
    if (c == 0 || c >= 0x80 || ++lineLength > kLineLimit) sevenBit = false;
  }
  // Line ends are ASCII either way: their form does not change validity.
  form.contentType = "text/plain";
  if (high && isValidUtf8(text)) {
    form.contentType += "; charset=utf-8";
  } else if (high && !otherCharset.empty()) {
    form.contentType += "; charset=" + otherCharset;
  }
  form.transferEncoding = sevenBit ? "7bit" : "quoted-printable";
  return form;
}

BodyStream::BodyStream(const std::string& text, const BodyForm& form)
    : text_(&text), quotedPrintable_(form.transferEncoding == "quoted-printable") {}

std::size_t BodyStream::read(char* buffer, std::size_t size) {
  std::size_t copied = 0;
  copyPending(
      pending_, taken_, buffer, size, copied, [this] { return position_ == text_->size(); },
      [this] {
        refill();
        return true;
      });
  return copied;
}

void BodyStream::rewind() noexcept {
  position_ = 0;
  column_ = 0;
  pending_.clear();
  taken_ = 0;
}

void BodyStream::refill() {
  // Each text byte becomes at most 3 bytes (or a soft break and 3), so the
  // pending text stays within a few times the stretch.
  constexpr std::size_t kStretch = 16384;
  const std::string& text = *text_;
  const std::size_t n = text.size();
  const std::size_t end = std::min(n, position_ + kStretch);
  pending_.clear();
  taken_ = 0;
  auto emit = [&](const char* piece, std::size_t length, bool lineEndsAfter) {
    // A soft break "=" must fit too, unless the line ends right here.
    const std::size_t limit = lineEndsAfter ? 76 : 75;
    if (column_ + length > limit) {
      pending_ += "=\r\n";
      column_ = 0;
    }
    pending_.append(piece, length);
    column_ += length;
  };
  std::size_t i = position_;
  for (; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      pending_ += "\r\n";
      column_ = 0;
      // CRLF is one line end, even across the stretch's edge.
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      continue;
    }
    if (!quotedPrintable_) {
      pending_ += static_cast<char>(c);
      continue;
    }
    const bool lineEndsAfter = i + 1 == n || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool literal =
        (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndsAfter);
    if (literal) {
      const char piece[1] = {static_cast<char>(c)};
      emit(piece, 1, lineEndsAfter);
    } else {
      const char piece[3] = {'=', hexDigit(c >> 4), hexDigit(c)};
      emit(piece, 3, lineEndsAfter);
    }
  }
  position_ = i;
}

}  // namespace envoi::delivery
