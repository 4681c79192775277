// Waiting for a call to the system's resolver so that a stop is heard
// meanwhile: the call runs on a thread of its own and is waited for in short
// slices.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/stop_flag.hpp"
#include "platform/worker_thread.hpp"

namespace envoi::platform {

// What `lookup()` returns, or nothing when `*stop` (if given) turned
// non-zero first, or `deadline` passed: the wait then ends within one
// `slice` (a tenth of a second) and the lookup is left to finish on its
// own. Without a thread to be had, the lookup runs here and is waited for
// whole.
template <typename Lookup>
auto waitForLookup(
    Lookup lookup, const StopFlag* stop,
    std::chrono::milliseconds slice = std::chrono::milliseconds(100),
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
    -> std::optional<decltype(lookup())> {
  using Result = decltype(lookup());
  // Shared, so that a waiter that gives up early may leave and the thread
  // still has somewhere to put its answer.
  struct Shared {
    DoneSignal done;
    std::optional<Result> result;
  };
  const auto shared = std::make_shared<Shared>();
  if (!shared->done.usable()) return lookup();
  // A copy: should no thread start, `lookup` is still whole here.
  if (!runDetached([shared, lookup]() mutable {
        shared->result = lookup();
        shared->done.set();
      }))
    return lookup();
  while (!shared->done.waitFor(slice)) {
    if (stopRequested(stop) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace envoi::platform
