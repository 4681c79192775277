// The low-speed rule over timelines of bytes the server acknowledged, against
// the default floor: 256 bytes a second, judged over 60 seconds.
#include "delivery/smtp/send_speed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace envoi::delivery {
namespace {

using std::chrono::milliseconds;

// The bytes acknowledged by each moment since the watch began.
using Count = std::function<std::uint64_t(milliseconds)>;

double secondsOf(milliseconds t) { return std::chrono::duration<double>(t).count(); }

Count steady(double perSecond) {
  return [=](milliseconds t) { return static_cast<std::uint64_t>(perSecond * secondsOf(t)); };
}

// A window of `step` bytes in front of a reader at `perSecond`: a step's
// worth at once, then another each time the reader has made that much room.
Count windowSteps(std::uint64_t step, double perSecond) {
  return [=](milliseconds t) {
    const auto room =
        static_cast<std::uint64_t>(perSecond * secondsOf(std::max(t, milliseconds(0))));
    return step * (1 + room / step);
  };
}

// `first` bytes by the first second, then `perSecond` more each second.
Count burstThen(std::uint64_t first, std::uint64_t perSecond) {
  return [=](milliseconds t) {
    const auto second = static_cast<std::uint64_t>(t.count() / 1000);
    return second == 0 ? 0 : first + perSecond * (second - 1);
  };
}

struct Timeline {
  std::string name;
  Count acknowledged;
  std::optional<int> cutAt;  // the second judged too slow; nothing: never
};

Timeline spared(std::string name, Count acknowledged) {
  return {std::move(name), std::move(acknowledged), std::nullopt};
}
Timeline cut(int second, std::string name, Count acknowledged) {
  return {std::move(name), std::move(acknowledged), second};
}

// The first moment, in milliseconds up to ten minutes, at which the rule
// says too slow, with a note every `every` (libcurl looks about once a
// second while the socket takes nothing).
std::optional<long long> firstCut(const Count& acknowledged, milliseconds every) {
  SendSpeed speed(256, 60);
  const SendSpeed::Clock::time_point start{};
  for (milliseconds t{0}; t <= milliseconds(600000); t += every)
    if (speed.tooSlow(start + t, acknowledged(t))) return t.count();
  return std::nullopt;
}

TEST(SendSpeed, JudgesThePaceBetweenTheCountsAdvances) {
  const Timeline cases[] = {
      spared("steady at 300 B/s", steady(300)),
      spared("steady at the floor", steady(256)),
      cut(61, "a byte a second below it", steady(255)),
      cut(61, "100 B/s", steady(100)),
      cut(60, "nothing at all", steady(0)),
      // A small window opens in steps, each acknowledged at once.
      spared("300 B/s behind 4 KiB steps (14 s apart)", windowSteps(4096, 300)),
      spared("300 B/s behind 6 KiB steps (20 s apart): minutes of 12 KiB", windowSteps(6144, 300)),
      cut(83, "100 B/s behind 4 KiB steps (41 s apart)", windowSteps(4096, 100)),
      cut(62, "1 B/s behind a large window: 64 KiB at once", burstThen(65536, 1)),
      // The largest step spared is what the reader takes in a little less
      // than a minute; a larger one leaves a minute without an advance.
      spared("300 B/s behind 17 KiB steps (58 s apart)", windowSteps(17408, 300)),
      cut(60, "300 B/s behind 18 KiB steps (61 s apart)", windowSteps(18432, 300)),
      spared("16 KiB every 55 s", windowSteps(16384, 16384.0 / 55)),
      // Stalls, however much went before.
      cut(61, "a megabyte at once, then nothing", burstThen(1 << 20, 0)),
      cut(160, "fast, then stalled from 100 s on",
          [](milliseconds t) { return 10000u * std::min<std::uint64_t>(t.count() / 1000, 100); }),
      cut(191, "300 B/s for 3 minutes, then 20 B/s",
          [](milliseconds t) {
            const std::uint64_t s = static_cast<std::uint64_t>(t.count() / 1000);
            return s <= 180 ? 300 * s : 54000 + 20 * (s - 180);
          }),
  };
  for (const Timeline& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = firstCut(c.acknowledged, milliseconds(1000));
    EXPECT_EQ(at ? std::optional<int>(static_cast<int>(*at / 1000)) : std::nullopt, c.cutAt);
  }
}

// One opening of the window may be acknowledged in pieces a delayed
// acknowledgement apart (here 2 KiB, then 4 KiB 40 ms later): the pieces are
// one advance, so that the pace is the reader's whatever piece a span starts
// or ends on.
Count windowInPieces(double perSecond) {
  return [=](milliseconds t) {
    const Count whole = windowSteps(6144, perSecond);
    const std::uint64_t now = whole(t);
    return now - (whole(t - milliseconds(40)) < now ? 4096 : 0);
  };
}

TEST(SendSpeed, CountsTheAcknowledgedPiecesOfOneStepAsOne) {
  EXPECT_EQ(firstCut(windowInPieces(300), milliseconds(10)), std::nullopt);
  // The fourth step, at 61.44 s, is judged once its pieces are in, and what
  // went since the watch began is 200 bytes a second.
  EXPECT_EQ(firstCut(windowInPieces(200), milliseconds(10)), 61940);
}

TEST(SendSpeed, JudgesFromTheLastAdvanceASpanOlder) {
  SendSpeed speed(256, 60);
  const SendSpeed::Clock::time_point start{};
  const auto at = [&](int second, std::uint64_t bytes) {
    return speed.tooSlow(start + std::chrono::seconds(second), bytes);
  };
  EXPECT_FALSE(at(0, 0));
  EXPECT_FALSE(at(30, 30000));  // fast
  EXPECT_FALSE(at(59, 30100));
  EXPECT_FALSE(at(60, 30100));  // 30100 since 0 s, over 59 s: not yet a span
  EXPECT_FALSE(at(95, 30200));
  // Judged now: 200 bytes over the 65 s since 30 s, the last advance a span
  // older; what came at 30 s is not counted again.
  EXPECT_TRUE(at(96, 30200));
}

TEST(SendSpeed, NoFloorNeverCuts) {
  SendSpeed speed(0, 60);
  const SendSpeed::Clock::time_point start{};
  EXPECT_FALSE(speed.tooSlow(start, 0));
  EXPECT_FALSE(speed.tooSlow(start + std::chrono::minutes(10), 0));
}

}  // namespace
}  // namespace envoi::delivery
