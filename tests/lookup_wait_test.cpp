// Waiting for a lookup on a thread of its own: every answer arrives, however
// its end meets the waiter's slices, a stop or a deadline ends the wait at
// once and the two are told apart, and a lookup with a deadline that gets no
// thread is not run.
#include "platform/lookup_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace envoi::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Lookups that end about when a slice of the wait does, again and again: the
// moment where a waiter that gives up its slice meets the lookup's "done".
// A wait that loses that race never returns; ctest's guard then ends it.
TEST(AwaitLookup, EveryAnswerArrivesWhereverItMeetsTheSlices) {
  for (int i = 0; i < 3000; ++i) {
    const microseconds takes(i % 1500);
    const auto waited = awaitLookup(
        [i, takes] {
          std::this_thread::sleep_for(takes);
          return std::to_string(i);
        },
        nullptr, std::chrono::steady_clock::time_point::max(), milliseconds(1));
    ASSERT_EQ(waited.end, LookupEnd::kAnswered) << "lookup " << i;
    ASSERT_EQ(waited.answer, std::to_string(i)) << "lookup " << i;
  }
}

TEST(AwaitLookup, AStopEndsTheWaitAndTheLookupFinishesOnItsOwn) {
  StopFlag stop{0};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread asker([&stop] {
    std::this_thread::sleep_for(milliseconds(50));
    stop = 15;
  });
  const auto begun = std::chrono::steady_clock::now();
  const auto answer = awaitLookup(
      [finished] {
        std::this_thread::sleep_for(milliseconds(400));
        *finished = true;
        return 1;
      },
      &stop, std::chrono::steady_clock::time_point::max(), milliseconds(10));
  const auto waited = std::chrono::steady_clock::now() - begun;
  asker.join();

  EXPECT_EQ(answer.end, LookupEnd::kStopped);
  EXPECT_FALSE(answer.answer.has_value());
  EXPECT_FALSE(*finished) << "the wait outlived the lookup: " << waited.count();
  // The lookup's thread still has its shared answer to write into.
  for (int i = 0; i < 100 && !*finished; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(*finished);
}

TEST(AwaitLookup, AStopAndADeadlineEndTheWaitEachAsItself) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool stopped;           // the stop flag set before the wait
    milliseconds deadline;  // from now; negative: none
    LookupEnd end;
  };
  const Case cases[] = {
      {"a stop", true, milliseconds(-1), LookupEnd::kStopped},
      {"a deadline", false, milliseconds(30), LookupEnd::kPastDeadline},
      {"a deadline already passed", false, milliseconds(0), LookupEnd::kPastDeadline},
      {"a stop wins over a deadline", true, milliseconds(0), LookupEnd::kStopped},
      {"an answer within the deadline", false, milliseconds(60000), LookupEnd::kAnswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopFlag stop{c.stopped ? 2 : 0};
    const bool answers = c.end == LookupEnd::kAnswered;
    const auto deadline =
        c.deadline.count() < 0 ? Clock::time_point::max() : Clock::now() + c.deadline;
    const auto begun = Clock::now();
    const auto waited = awaitLookup(
        [answers] {
          std::this_thread::sleep_for(answers ? milliseconds(20) : milliseconds(2000));
          return 7;
        },
        &stop, deadline, milliseconds(5));
    EXPECT_EQ(waited.end, c.end);
    EXPECT_EQ(waited.answer, answers ? std::optional<int>(7) : std::nullopt);
    // Well before the lookup's 2 s: the wait gave up, it did not wait it out.
    EXPECT_LT(Clock::now() - begun, milliseconds(1500));
  }
}

// Without a thread, a lookup with a deadline would run here with none: it is
// not run at all. One without a deadline runs here, as before.
TEST(AwaitLookup, WithoutAThreadOnlyALookupWithoutADeadlineRuns) {
  const auto noThread = [](const std::function<void()>&) { return false; };
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "with a deadline" : "without one");
    int runs = 0;
    const auto deadline = bounded ? std::chrono::steady_clock::now() + std::chrono::hours(1)
                                  : std::chrono::steady_clock::time_point::max();
    const auto waited = awaitLookup(
        [&runs] {
          ++runs;
          return 7;
        },
        nullptr, deadline, milliseconds(5), noThread);
    EXPECT_EQ(runs, bounded ? 0 : 1);
    EXPECT_EQ(waited.end, bounded ? LookupEnd::kNoThread : LookupEnd::kAnswered);
    EXPECT_EQ(waited.answer, bounded ? std::nullopt : std::optional<int>(7));
  }
}

}  // namespace
}  // namespace envoi::platform
