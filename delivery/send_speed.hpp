// The low-speed rule for a message on its way: judged from samples of how
// many bytes the server took, the time passed in with each, so that a table
// of timelines can test it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace envoi::delivery {

class SendSpeed {
 public:
  using Clock = std::chrono::steady_clock;

  // Every `seconds`, at least `bytesPerSecond` × `seconds` bytes must go.
  SendSpeed(long bytesPerSecond, long seconds) noexcept;

  // Notes that `bytes` (a count that never falls) were done by `now` (never
  // earlier than the last note) and judges: true when the notes reach back
  // `seconds` and, since the last note that old, fewer than the floor's
  // bytes were done. The first note starts the watch: no verdict before
  // `seconds` have passed. Steps in the count, however far apart, keep the
  // watch content as long as each span holds enough of them.
  bool tooSlow(Clock::time_point now, std::uint64_t bytes);

 private:
  struct Sample {
    Clock::time_point time;
    std::uint64_t bytes;
  };
  std::uint64_t floor_;
  Clock::duration span_;
  // From the last note at least span_ old on, one a tenth of a second at
  // most: libcurl may call many thousand times a second.
  std::deque<Sample> samples_;
};

}  // namespace envoi::delivery
