// How the body text travels: line ends, transfer encoding and type. Pure
// functions over bytes.
#pragma once

#include <string>

namespace envoi::delivery {

// How the body text travels.
struct BodyForm {
  std::string contentType;       // "text/plain", with "; charset=NAME" where one is known
  std::string transferEncoding;  // "7bit" or "quoted-printable"
};

// How `text` travels (BodyStream makes the wire form): line ends (CRLF, lone CR, lone
// LF) become CRLF; text that is 7-bit, free of NUL and has lines of at most
// 998 octets goes as it is ("7bit"); anything else is quoted-printable, so
// every byte arrives intact. Text with bytes above 0x7F is declared
// "charset=utf-8" when it is valid UTF-8, else in `otherCharset` (the
// charset the system's other text is in; empty: none is declared).
BodyForm describeBody(const std::string& text, const std::string& otherCharset);

// The wire form of a body text, made a block at a time while it is read, so
// that it never exists whole beside the text. Borrows `text`, which must
// outlive the stream and stay unchanged.
class BodyStream {
 public:
  BodyStream(const std::string& text, const BodyForm& form);

  // Copies up to `size` bytes of the wire form into `buffer`; returns how
  // many, 0 only once all has been handed over.
  std::size_t read(char* buffer, std::size_t size);

  // Starts the wire form over.
  void rewind() noexcept;

 private:
  // Encodes the next stretch of the text into pending_.
  void refill();

  const std::string* text_;
  bool quotedPrintable_;
  std::size_t position_ = 0;  // in the text
  std::size_t column_ = 0;    // of the quoted-printable line being written
  std::string pending_;
  std::size_t taken_ = 0;
};

}  // namespace envoi::delivery
