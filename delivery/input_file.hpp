// A file read as input (the body, the attachment), whatever kind it is: a
// regular file, a folder, a pipe, a FIFO or a device. Reading never waits for
// a pipe, a FIFO or a device without looking at the stop flag at least every
// kWaitSlice, so that a signal ends the run even while a producer is silent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

// The most a pipe, a FIFO or a device may give as a body or as the attachment
// of a run with several recipients: far more than any mail server takes.
inline constexpr std::uint64_t kStreamCap = std::uint64_t{256} << 20;

// The longest wait between two looks at the stop flag.
inline constexpr std::chrono::milliseconds kWaitSlice{200};

// The reason given when a pipe, a FIFO or a device gives more than `cap`
// bytes: "more than 256 MiB from a pipe or device".
std::string capExceededText(std::uint64_t cap);

class InputFile {
 public:
  enum class ReadResult {
    kData,     // `got` bytes were read
    kEnd,      // the end of the file
    kStopped,  // the stop flag was set before anything was read
    kFailed,   // error() says why
  };

  InputFile() noexcept = default;
  // Takes over the open descriptor `fd`.
  explicit InputFile(int fd) noexcept;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` for reading, not inherited by anything the process starts,
  // without waiting: a FIFO that has no writer yet opens at once, and
  // readSome() waits for the writer. False when it cannot be opened; errno
  // says why.
  bool open(const std::string& path);

  bool isOpen() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  // A pipe, a FIFO or a device (or a socket): reads may wait, the bytes come
  // once and the file cannot be repositioned. A regular file and a folder
  // are none of these.
  bool streams() const noexcept { return streams_; }

  // Reads up to `size` bytes into `buffer`, setting `got` to their number.
  // From a pipe, a FIFO or a device it waits until bytes or the end come,
  // looking at `stop` (may be null) in between; once it is set nothing more
  // is read. On kFailed, error() holds the errno value.
  ReadResult readSome(void* buffer, std::size_t size, std::size_t& got,
                      const volatile std::sig_atomic_t* stop);

  int error() const noexcept { return error_; }

 private:
  // Waits until the descriptor is readable (or at its end). False once
  // `stop` is set first.
  bool waitReadable(const volatile std::sig_atomic_t* stop);
  void close() noexcept;

  int fd_ = -1;
  bool streams_ = false;
  int error_ = 0;
};

// How reading a file to its end stopped.
enum class ReadToEnd {
  kEnd,      // the whole file was read
  kStopped,  // the stop flag was set
  kOverCap,  // a pipe, a FIFO or a device gave more than the cap
  kFailed,   // the file could not be read: error() says why
  kRefused,  // `take` refused a block
};

// Reads `file` to its end, a block at a time, handing each block to
// `take(data, size)`, which returns false to stop. A file that streams()
// may give at most `cap` bytes in all; no block beyond it is handed over.
template <typename Take>
ReadToEnd readToEnd(InputFile& file, const volatile std::sig_atomic_t* stop, std::uint64_t cap,
                    Take take) {
  char block[65536];
  std::uint64_t total = 0;
  while (true) {
    std::size_t got = 0;
    switch (file.readSome(block, sizeof block, got, stop)) {
      case InputFile::ReadResult::kData:
        break;
      case InputFile::ReadResult::kEnd:
        return ReadToEnd::kEnd;
      case InputFile::ReadResult::kStopped:
        return ReadToEnd::kStopped;
      case InputFile::ReadResult::kFailed:
        return ReadToEnd::kFailed;
    }
    total += got;
    if (file.streams() && total > cap) return ReadToEnd::kOverCap;
    if (!take(static_cast<const char*>(block), got)) return ReadToEnd::kRefused;
  }
}

// An unlinked, empty file for reading and writing in $TMPDIR (else /tmp),
// readable by this user only, not inherited by anything the process starts.
// Not open when none could be made; errno then says why.
InputFile makeTemporaryFile();

}  // namespace envoi::delivery
