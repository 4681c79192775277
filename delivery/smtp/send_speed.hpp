// The low-speed rule for a message on its way: judged from a count of the
// bytes the server took, the time passed in with each note, so that a table
// of timelines can test it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace envoi::delivery {

// A small receive window opens in steps: the count stands still for a while,
// then jumps by a few KiB, however evenly the server reads. The rule hence
// judges the pace between the count's advances, not over every window of
// time: a window that opens in steps of less than floor × span bytes, at a
// pace at the floor or above, is never judged too slow when each step is
// noted as it comes (a note a second late shortens what is spared by that
// second's worth of bytes).
class SendSpeed {
 public:
  using Clock = std::chrono::steady_clock;

  // The floor: `bytesPerSecond` between advances at least `seconds` apart,
  // and an advance at least every `seconds`.
  SendSpeed(long bytesPerSecond, long seconds) noexcept;

  // Notes that `bytes` (a count that never falls) were done by `now` (never
  // earlier than the last note) and judges: true when the count has not
  // advanced for `seconds` (since the first note, which starts the watch,
  // when it never did), or when between two advances at least `seconds`
  // apart (the later one the last advance judged, the earlier one the last
  // at least that much older) fewer than bytesPerSecond bytes a second were
  // done. Advances within kBurst of the first of them count as one, at the
  // time of the first and with the count of the last, judged once kBurst
  // has passed: one opening of the window may be acknowledged a piece at a
  // time, a delayed acknowledgement apart.
  bool tooSlow(Clock::time_point now, std::uint64_t bytes);

  static constexpr std::chrono::milliseconds kBurst{500};

 private:
  struct Advance {
    Clock::time_point time;
    std::uint64_t bytes;
  };
  // Closes the open advance once kBurst has passed since it began, and
  // judges it against the last one at least a span older.
  bool closesTooSlow(Clock::time_point now);

  long bytesPerSecond_;
  Clock::duration span_;
  bool started_ = false;
  std::uint64_t lastBytes_ = 0;
  Clock::time_point lastMove_{};  // the last advance, or the watch's start
  std::optional<Advance> open_;   // the advance whose pieces may still come
  // Judged advances, from the last one at least a span older than the newest.
  std::deque<Advance> closed_;
};

}  // namespace envoi::delivery
