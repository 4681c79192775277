// Waiting for a call to the system's resolver so that a stop is heard
// meanwhile: the call runs on a thread of its own and is waited for in short
// slices.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/stop_flag.hpp"

namespace envoi::platform {

// What `lookup()` returns, or nothing when `*stop` (if given) turned
// non-zero first: the wait then ends within a tenth of a second and the
// lookup is left to finish on its own. Without a thread to be had, the
// lookup runs here and is waited for whole.
template <typename Lookup>
auto waitForLookup(Lookup lookup, const StopFlag* stop) -> std::optional<decltype(lookup())> {
  using Result = decltype(lookup());
  // Shared, so that a waiter that gives up early may leave and the thread
  // still has somewhere to put its answer.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookup = std::move(lookup)]() mutable {
      Result result = lookup();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = std::move(result);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return lookup();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->done.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return shared->result.has_value(); })) {
    if (stopRequested(stop)) return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace envoi::platform
