// The stop signals: the first one asks the run to stop, the next one ends it.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace envoi::platform {
namespace {

TEST(StopSignals, FirstAsksSecondEnds) {
  struct Case {
    int first;
    int second;
  };
  const Case cases[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGHUP, SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // In a child process of its own: the handlers stay there, and so does the end.
    EXPECT_EXIT(
        {
          catchStopSignals();
          if (*stopFlag() != 0) _exit(3);
          raise(c.first);
          if (*stopFlag() != c.first) _exit(4);
          raise(c.second);
          _exit(5);
        },
        ::testing::KilledBySignal(c.second), "");
  }
}

}  // namespace
}  // namespace envoi::platform
