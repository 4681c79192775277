// How a file is read, and the texts of what bounds it.
#include "delivery/message/bounded_read.hpp"

namespace envoi::delivery {

Reading readingOf(bool streams, long long regularSize) noexcept {
  if (streams) return Reading::kPipe;
  return regularSize == 0 ? Reading::kZeroSize : Reading::kSized;
}

Reading readingOf(const InputFile& file) noexcept {
  return readingOf(file.streams(), file.regularSize());
}

std::string capExceededText(std::uint64_t cap, Reading reading) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string amount = cap % kMiB == 0 && cap > 0 ? std::to_string(cap / kMiB) + " MiB"
                                                        : std::to_string(cap) + " bytes";
  return "more than " + amount +
         (reading == Reading::kZeroSize ? " from a file of size 0" : " from a pipe or device");
}

std::string sizeChangedText(const std::string& doing, long long opened, long long read) {
  return "the file changed while it was " + doing + " (" + std::to_string(opened) +
         " bytes when it was opened, " + std::to_string(read) + " read)";
}

}  // namespace envoi::delivery
