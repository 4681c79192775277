// The low-speed rule: bytes done over a sliding span of time.
#include "delivery/send_speed.hpp"

#include <algorithm>

namespace envoi::delivery {

SendSpeed::SendSpeed(long bytesPerSecond, long seconds) noexcept
    : floor_(static_cast<std::uint64_t>(std::max(bytesPerSecond, 0L)) *
             static_cast<std::uint64_t>(std::max(seconds, 0L))),
      span_(std::chrono::seconds(seconds)) {}

bool SendSpeed::tooSlow(Clock::time_point now, std::uint64_t bytes) {
  if (samples_.empty() || now - samples_.back().time >= std::chrono::milliseconds(100))
    samples_.push_back({now, bytes});
  // The oldest note kept is the last one at least a span old: what was done
  // since is judged over a span of time as long or a little longer.
  while (samples_.size() > 1 && now - samples_[1].time >= span_) samples_.pop_front();
  const Sample& since = samples_.front();
  if (now - since.time < span_) return false;
  const std::uint64_t done = bytes > since.bytes ? bytes - since.bytes : 0;
  return done < floor_;
}

}  // namespace envoi::delivery
