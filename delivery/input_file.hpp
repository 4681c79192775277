// Input files as the delivery code reads them: to their end, and from a
// pipe, a FIFO or a device never beyond a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/stop_flag.hpp"
#include "platform/input_file.hpp"

namespace envoi::delivery {

using platform::InputFile;
using platform::makeTemporaryFile;

// The most a pipe, a FIFO or a device may give as a body or as the attachment
// of a run with several recipients: far more than any mail server takes.
inline constexpr std::uint64_t kStreamCap = std::uint64_t{256} << 20;

// The reason given when a pipe, a FIFO or a device gives more than `cap`
// bytes: "more than 256 MiB from a pipe or device".
std::string capExceededText(std::uint64_t cap);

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
ReadToEnd readToEnd(InputFile& file, const StopFlag* stop, std::uint64_t cap, Take take) {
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

}  // namespace envoi::delivery
