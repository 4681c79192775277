// The run's stop request, as the delivery code sees it: a flag that a signal
// handler sets, read wherever the run may wait.
#pragma once

#include <csignal>

namespace envoi::delivery {

// The reason of a recipient that a stop kept from being tried.
inline constexpr const char* kInterrupted = "Interrupted";

// True once `stop` is given and not zero.
inline bool stopRequested(const volatile std::sig_atomic_t* stop) noexcept {
  return stop != nullptr && *stop != 0;
}

}  // namespace envoi::delivery
