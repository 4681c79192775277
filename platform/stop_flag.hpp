// The run's stop request: set once by whatever hears the user ask to stop (a
// signal handler on Linux, the console's control handler, which runs on a
// thread of its own, on Windows), read wherever the run may wait.
#pragma once

#include <atomic>

namespace envoi::platform {

// Zero until a stop was asked for; then the number of what asked (a signal's).
using StopFlag = std::atomic<int>;
static_assert(StopFlag::is_always_lock_free, "a signal handler may only touch a lock-free flag");

// True once `stop` is given and not zero.
inline bool stopRequested(const StopFlag* stop) noexcept {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace envoi::platform
