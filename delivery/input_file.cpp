// The cap on what a pipe, a FIFO or a device may give.
#include "delivery/input_file.hpp"

namespace envoi::delivery {

std::string capExceededText(std::uint64_t cap) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string amount = cap % kMiB == 0 && cap > 0 ? std::to_string(cap / kMiB) + " MiB"
                                                        : std::to_string(cap) + " bytes";
  return "more than " + amount + " from a pipe or device";
}

}  // namespace envoi::delivery
