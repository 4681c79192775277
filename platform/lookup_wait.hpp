// Waiting for a call to the system's resolver so that a stop is heard
// meanwhile, and a deadline kept: the call runs on a thread of its own and
// is waited for in short slices.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/stop_flag.hpp"
#include "platform/worker_thread.hpp"

namespace envoi::platform {

// How a wait for a lookup ended.
enum class LookupEnd {
  kAnswered,      // the lookup returned: its answer is there
  kStopped,       // a stop came first (also when the deadline passed too)
  kPastDeadline,  // the deadline passed first
  kNoThread,      // a lookup with a deadline found no thread to run on, and did not run
};

template <typename Answer>
struct Awaited {
  LookupEnd end = LookupEnd::kAnswered;
  std::optional<Answer> answer;  // only when `end` is kAnswered
};

// What `lookup()` returns, or why it does not: once `*stop` (if given)
// turned non-zero, or `deadline` passed, the wait ends within one `slice`
// and the lookup is left to finish on its own (its thread holds everything
// it uses). A stop is told apart from a deadline, and wins when both came.
// The thread comes from `start` (runDetached; a test may hand another).
// When no thread can be had, a lookup without a deadline runs here and is
// waited for whole; one with a deadline is not run at all (kNoThread), since
// nothing here could end it.
template <typename Lookup>
auto awaitLookup(
    Lookup lookup, const StopFlag* stop,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::chrono::milliseconds slice = std::chrono::milliseconds(100),
    const std::function<bool(std::function<void()>)>& start = runDetached)
    -> Awaited<decltype(lookup())> {
  using Answer = decltype(lookup());
  using Outcome = Awaited<Answer>;
  const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
  // Shared, so that a waiter that gives up early may leave and the thread
  // still has somewhere to put its answer.
  struct Shared {
    DoneSignal done;
    std::optional<Answer> answer;
  };
  const auto shared = std::make_shared<Shared>();
  // A copy: should no thread start, `lookup` is still whole here.
  if (!shared->done.usable() || !start([shared, lookup]() mutable {
        shared->answer = lookup();
        shared->done.set();
      })) {
    if (bounded) return Outcome{LookupEnd::kNoThread, std::nullopt};
    return Outcome{LookupEnd::kAnswered, lookup()};
  }
  while (!shared->done.waitFor(slice)) {
    if (stopRequested(stop)) return Outcome{LookupEnd::kStopped, std::nullopt};
    if (std::chrono::steady_clock::now() >= deadline)
      return Outcome{LookupEnd::kPastDeadline, std::nullopt};
  }
  return Outcome{LookupEnd::kAnswered, std::move(shared->answer)};
}

}  // namespace envoi::platform
