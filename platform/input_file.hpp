// A file read as input (the body, the attachment), whatever kind it is: a
// regular file, a folder, a pipe, a FIFO or a device. Reading never waits for
// a pipe, a FIFO or a device without looking at the stop flag at least every
// kWaitSlice, so that a stop ends the run even while a producer is silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "platform/stop_flag.hpp"

namespace envoi::platform {

// The longest wait between two looks at the stop flag.
inline constexpr std::chrono::milliseconds kWaitSlice{200};

// Every failure below but a stop gives the system's reason in its `error`
// (its `detail` stays empty): the system's text, as strerror gives it; on
// Windows, for a file that another program holds open without sharing it or
// whose bytes it has locked, "used by another program".

class InputFile {
 public:
  // The system's handle of an open file, opaque here (each system's file
  // says what it holds); -1 for none.
  using Handle = std::intptr_t;

  InputFile() noexcept = default;
  // Takes over the open handle `handle` (-1: none).
  explicit InputFile(Handle handle) noexcept;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` (UTF-8) for reading, in binary, not inherited by anything
  // the process starts, without waiting: on Linux a FIFO that has no writer
  // yet opens at once, and readSome() waits for the writer. A failure, the
  // file left closed, when it cannot be opened.
  Result<void> open(const std::string& path);

  bool isOpen() const noexcept { return handle_ != -1; }
  // A pipe, a FIFO or a device (or a socket): reads may wait, the bytes come
  // once and the file cannot be repositioned. A regular file and a folder
  // are none of these.
  bool streams() const noexcept { return streams_; }

  // Reads up to `size` (above 0) bytes into `buffer` and returns their
  // number, 0 at the end of the file. From a pipe, a FIFO or a device it
  // waits until bytes or the end come, looking at `stop` (may be null) in
  // between; once it is set nothing more is read, and the result is
  // Failure::stop(). Any other file is read at this reader's own position,
  // whatever other readers of it do.
  Result<std::size_t> readSome(void* buffer, std::size_t size, const StopFlag* stop);

  // The size of a regular file, 0 included (kernel files such as those in
  // /proc and /sys show 0, whatever they give); -1 for anything else.
  long long regularSize() const noexcept;

  // Goes back to the start of a file that does not stream. A failure for one
  // that does.
  Result<void> rewind();

 private:
  friend class SpoolFile;

  // Waits until the file is readable (or at its end). False once
  // `stop` is set first.
  bool waitReadable(const StopFlag* stop);
  void close() noexcept;

  Handle handle_ = -1;
  bool streams_ = false;
  long long position_ = 0;  // where the next read or write of a file that does not stream starts
};

// The spool: a file the run writes once and reads back as often as it needs
// (the copy of an input read once, for several recipients), each reader
// from the start at a position of its own.
class SpoolFile {
 public:
  SpoolFile() noexcept = default;

  // An empty spool that goes when it is closed, in $TMPDIR (else /tmp) on
  // Linux, unlinked from the start, readable by this user only; on Windows in
  // the user's temporary folder, shared with no other process, deleted on
  // close. Not inherited by anything the process starts. A failure when none
  // could be made.
  static Result<SpoolFile> make();

  bool isOpen() const noexcept { return file_.isOpen(); }

  // Writes all `size` bytes at `data` after what was written before. A
  // failure when the file cannot take them.
  Result<void> writeAll(const char* data, std::size_t size);

  // Another reader of the spool, from the start, without opening it anew by
  // name (it has none): the handle duplicated, each reader reading at
  // positions of its own, the writer's left where it was. A failure when
  // none can be had.
  Result<InputFile> reader() const;

 private:
  explicit SpoolFile(InputFile file) noexcept : file_(std::move(file)) {}

  InputFile file_;  // the writer's handle and position
};

}  // namespace envoi::platform
