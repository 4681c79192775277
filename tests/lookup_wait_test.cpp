// Waiting for a lookup on a thread of its own: every answer arrives, however
// its end meets the waiter's slices, and a stop ends the wait at once.
#include "platform/lookup_wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace envoi::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Lookups that end about when a slice of the wait does, again and again: the
// moment where a waiter that gives up its slice meets the lookup's "done".
// A wait that loses that race never returns; ctest's guard then ends it.
TEST(WaitForLookup, EveryAnswerArrivesWhereverItMeetsTheSlices) {
  for (int i = 0; i < 3000; ++i) {
    const microseconds takes(i % 1500);
    const auto answer = waitForLookup(
        [i, takes] {
          std::this_thread::sleep_for(takes);
          return std::to_string(i);
        },
        nullptr, milliseconds(1));
    ASSERT_EQ(answer, std::to_string(i)) << "lookup " << i;
  }
}

TEST(WaitForLookup, AStopEndsTheWaitAndTheLookupFinishesOnItsOwn) {
  StopFlag stop{0};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread asker([&stop] {
    std::this_thread::sleep_for(milliseconds(50));
    stop = 15;
  });
  const auto begun = std::chrono::steady_clock::now();
  const auto answer = waitForLookup(
      [finished] {
        std::this_thread::sleep_for(milliseconds(400));
        *finished = true;
        return 1;
      },
      &stop, milliseconds(10));
  const auto waited = std::chrono::steady_clock::now() - begun;
  asker.join();

  EXPECT_FALSE(answer.has_value());
  EXPECT_FALSE(*finished) << "the wait outlived the lookup: " << waited.count();
  // The lookup's thread still has its shared answer to write into.
  for (int i = 0; i < 100 && !*finished; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace envoi::platform
