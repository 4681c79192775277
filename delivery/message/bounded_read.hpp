// Input files as the delivery code reads them: to their end; a regular file
// never beyond its size, and what streams never beyond a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.hpp"
#include "delivery/stop_flag.hpp"
#include "platform/input_file.hpp"

namespace envoi::delivery {

using platform::InputFile;
using platform::SpoolFile;

// The most a stream may give as a body or as an attachment: far more than
// any mail server takes.
inline constexpr std::uint64_t kStreamCap = std::uint64_t{256} << 20;

// How a file is read, by what it says of itself when opened.
enum class Reading {
  kSized,     // a regular file of a size above 0 (or a folder, which fails when read)
  kPipe,      // a pipe, a FIFO or a device: a stream, once, at most the cap
  kZeroSize,  // a regular file of size 0, as /proc and /sys show theirs whatever
              // they give (some without end): read as a stream too
};

// The reading of a file that streams() or not, with the regularSize() it has.
Reading readingOf(bool streams, long long regularSize) noexcept;
Reading readingOf(const InputFile& file) noexcept;

// The reason given when a stream gives more than `cap` bytes: "more than 256
// MiB from a pipe or device", or "... from a file of size 0".
std::string capExceededText(std::uint64_t cap, Reading reading = Reading::kPipe);

// The reason given when a regular file does not give the size it had when it
// was opened, `doing` being "read" or "sent": "the file changed while it was
// read (10 bytes when it was opened, 12 read)".
std::string sizeChangedText(const std::string& doing, long long opened, long long read);

// Reads `file` to its end, a block at a time, handing each block to
// `take(data, size)`, which returns a Result<void>: a failure ends the
// reading with it. `total` counts the bytes read. A stream (see Reading) may
// give at most `cap` bytes in all, a regular file at most the size it has
// now; no block beyond either is handed over. Done at the end of the file;
// else a stop (Failure::stop()) once `*stop` (when given) is set, or the
// reason as the error, no detail: capExceededText, sizeChangedText(`doing`,
// ...), the file's read failure, or what `take` gave.
template <typename Take>
Result<void> readToEnd(InputFile& file, const StopFlag* stop, std::uint64_t cap,
                       const std::string& doing, std::uint64_t& total, Take take) {
  const Reading reading = readingOf(file);
  const bool stream = reading != Reading::kSized;
  const long long size = file.regularSize();
  char block[65536];
  total = 0;
  while (true) {
    const Result<std::size_t> read = file.readSome(block, sizeof block, stop);
    if (!read) return read.failure();
    const std::size_t got = *read;
    if (got == 0) return {};
    total += got;
    if (stream && total > cap) return Failure{capExceededText(cap, reading), {}};
    if (!stream && size >= 0 && total > static_cast<std::uint64_t>(size))
      return Failure{sizeChangedText(doing, size, static_cast<long long>(total)), {}};
    if (Result<void> taken = take(static_cast<const char*>(block), got); !taken) return taken;
  }
}

}  // namespace envoi::delivery
