// The attachment as base64 text, read from its file block by block while the
// transfer asks for more: the file is never held whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "delivery/base64_lines.hpp"

namespace envoi::delivery {

class AttachmentStream {
 public:
  // Input read from the file at a time: whole 76-character lines of text.
  static constexpr std::size_t kBlockSize = 57 * 1024;

  // Opens the file at `path` for reading. Returns false when it cannot be
  // opened; reason() then says why.
  bool open(const std::string& path);

  // Copies up to `size` bytes of the encoded text into `buffer` and sets
  // `copied` to their number, which is 0 only once everything has been
  // handed over. Returns false when the file cannot be read, or when a
  // regular file turns out shorter or longer than it was when it was opened
  // (reason() says why); the stream then stays failed.
  bool read(char* buffer, std::size_t size, std::size_t& copied);

  // Goes back to the start of the file and of the text. False when the file
  // cannot be repositioned (a pipe, say) or the stream has failed.
  bool rewind();

  // True once opening or reading has failed.
  bool failed() const noexcept { return !reason_.empty(); }

  // Why opening or reading failed; empty while nothing has.
  const std::string& reason() const noexcept { return reason_; }

 private:
  // Encodes the next block of the file into text_. False on a read error.
  bool refill();

  // Forgets all text made so far; the next read starts at the text's beginning.
  void startOver() noexcept;

  struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };

  std::unique_ptr<std::FILE, FileClose> file_;
  Base64LineEncoder encoder_;
  std::vector<unsigned char> block_;
  std::string text_;  // encoded, not yet handed over from taken_ on
  std::size_t taken_ = 0;
  bool ended_ = false;       // the file's end has been read and encoded
  long long expected_ = -1;  // a regular file's size when it was opened; -1: not one
  long long read_ = 0;       // bytes read since the start
  std::string reason_;
};

}  // namespace envoi::delivery
