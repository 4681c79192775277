// The low-speed rule: the pace between the advances of a count of bytes.
#include "delivery/smtp/send_speed.hpp"

#include <algorithm>

namespace envoi::delivery {

SendSpeed::SendSpeed(long bytesPerSecond, long seconds) noexcept
    : bytesPerSecond_(std::max(bytesPerSecond, 0L)),
      span_(std::chrono::seconds(std::max(seconds, 0L))) {}

bool SendSpeed::tooSlow(Clock::time_point now, std::uint64_t bytes) {
  if (bytesPerSecond_ == 0 || span_ <= Clock::duration::zero()) return false;  // no floor
  if (!started_) {
    // The watch's start counts as an advance: a server that takes nothing
    // from the start on is judged as one that stopped.
    started_ = true;
    lastBytes_ = bytes;
    lastMove_ = now;
    open_ = Advance{now, bytes};
    return false;
  }
  const bool slow = closesTooSlow(now);
  if (bytes > lastBytes_) {
    lastBytes_ = bytes;
    lastMove_ = now;
    if (open_)
      open_->bytes = bytes;
    else
      open_ = Advance{now, bytes};
  }
  return slow || now - lastMove_ >= span_;
}

bool SendSpeed::closesTooSlow(Clock::time_point now) {
  if (!open_ || now - open_->time < kBurst) return false;
  closed_.push_back(*open_);
  open_.reset();
  const Advance newest = closed_.back();
  while (closed_.size() > 1 && newest.time - closed_[1].time >= span_) closed_.pop_front();
  const Advance& since = closed_.front();
  const Clock::duration between = newest.time - since.time;
  if (between < span_) return false;
  const double seconds = std::chrono::duration<double>(between).count();
  return static_cast<double>(newest.bytes - since.bytes) <
         static_cast<double>(bytesPerSecond_) * seconds;
}

}  // namespace envoi::delivery
