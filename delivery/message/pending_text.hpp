// Handing out text that is encoded ahead of its reader, a stretch at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace envoi::delivery {

// Copies into `buffer` (`size` bytes) what is left of `pending` after its
// first `taken` bytes, moving `taken` on; each time all of it is taken,
// `refill()` encodes the next stretch into `pending` (resetting `taken`),
// unless `ended()` says nothing more comes. Stops when the buffer is full,
// at the end, or when `refill()` returns false: then returns false. `copied`
// counts the bytes copied either way.
template <typename Ended, typename Refill>
bool copyPending(const std::string& pending, std::size_t& taken, char* buffer, std::size_t size,
                 std::size_t& copied, const Ended& ended, const Refill& refill) {
  copied = 0;
  while (copied < size) {
    if (taken == pending.size()) {
      if (ended()) break;
      if (!refill()) return false;
      continue;
    }
    const std::size_t n = std::min(size - copied, pending.size() - taken);
    std::memcpy(buffer + copied, pending.data() + taken, n);
    taken += n;
    copied += n;
  }
  return true;
}

}  // namespace envoi::delivery
