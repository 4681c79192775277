// The attachment as base64 text, read from its file block by block while the
// transfer asks for more: the file is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/message/base64_lines.hpp"
#include "delivery/message/bounded_read.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

class AttachmentStream {
 public:
  // Input read from the file at a time: whole 76-character lines of text.
  static constexpr std::size_t kBlockSize = 57 * 1024;

  // Opens the file at `path` for reading; a FIFO without a writer opens at
  // once. Reading a pipe, a FIFO or a device ends, failed()
  // staying false, once `*stop` is not zero (when given). A file read as a
  // stream (see Reading) may give at most `cap` bytes from its start.
  // Fails when the file cannot be opened, its detail (and reason()) saying
  // why: the system's text for the error.
  Result<void> open(const std::string& path, const StopFlag* stop = nullptr,
                    std::uint64_t cap = kStreamCap);

  // As open(), on a file opened already (`file`, taken over). One that is
  // not open fails as a bad file descriptor.
  Result<void> attach(InputFile file, const StopFlag* stop = nullptr,
                      std::uint64_t cap = kStreamCap);

  // Copies up to `size` bytes of the encoded text into `buffer` and sets
  // `copied` to their number, which is 0 only once everything has been
  // handed over. Returns false when the file cannot be read, when a
  // regular file turns out shorter or longer than it was when it was opened
  // ("the file changed while it was sent (...)"), when a stream gives more
  // than the cap (capExceededText), and when the stop flag ended the reading
  // (failed() stays false then); the stream then stays failed or stopped.
  bool read(char* buffer, std::size_t size, std::size_t& copied);

  // Goes back to the start of the file and of the text. While nothing has
  // been read from the file yet that needs no repositioning, so a pipe can
  // start over too; after that, false when the file cannot be repositioned
  // (a pipe, say). False once the stream has failed or stopped.
  bool rewind();

  // True once anything has been read from the file: a pipe, a FIFO or a
  // device cannot give those bytes again.
  bool started() const noexcept { return started_; }

  // True once opening or reading has failed.
  bool failed() const noexcept { return !reason_.empty(); }

  // Why opening or reading failed; empty while nothing has.
  const std::string& reason() const noexcept { return reason_; }

 private:
  // Encodes the next block of the file into text_. False on a read error or a stop.
  bool refill();

  // False, with reason_ set, once the file gave more than it may.
  bool withinBounds();

  // Forgets all text made so far; the next read starts at the text's beginning.
  void startOver() noexcept;

  InputFile file_;
  const StopFlag* stop_ = nullptr;
  Base64LineEncoder encoder_;
  std::vector<unsigned char> block_;
  std::string text_;  // encoded, not yet handed over from taken_ on
  std::size_t taken_ = 0;
  bool ended_ = false;    // the file's end has been read and encoded
  bool started_ = false;  // bytes have been read from the file
  bool stopped_ = false;  // the stop flag ended the reading
  Reading reading_ = Reading::kSized;
  std::uint64_t cap_ = kStreamCap;  // the most a stream gives
  long long expected_ = -1;         // a sized file's size when it was opened; -1: not one
  long long read_ = 0;              // bytes read since the start
  std::string reason_;
};

}  // namespace envoi::delivery
