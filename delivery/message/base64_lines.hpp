// Base64 text in 76-character lines, produced block by block: pure, no I/O.
#pragma once

#include <cstddef>
#include <string>

namespace envoi::delivery {

// Encodes a byte stream handed over in blocks of any size. The text is
// broken into lines of 76 characters joined by CRLF; the last line has no
// line end of its own (the MIME boundary that follows brings one). Input
// that does not fill a 3-byte group yet is held back until the next block or
// finish().
class Base64LineEncoder {
 public:
  static constexpr std::size_t kLineLength = 76;

  // Appends to `out` the text for `size` more bytes at `data`.
  void encode(const unsigned char* data, std::size_t size, std::string& out);

  // Appends the held-back bytes with their '=' padding and starts over: the
  // next encode() begins a new stream.
  void finish(std::string& out);

  // Forgets everything held back and starts over, appending nothing.
  void reset() noexcept;

 private:
  // Appends the 4 characters for `group` (3 bytes), after a CRLF when the
  // current line is full.
  char* putGroup(char* at, const unsigned char* group);

  unsigned char held_[2] = {};
  std::size_t heldCount_ = 0;
  std::size_t column_ = 0;
};

}  // namespace envoi::delivery
