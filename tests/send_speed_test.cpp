// The low-speed rule over timelines of bytes the server took, one note a
// second, against the default floor: 256 bytes a second over 60 seconds.
#include "delivery/send_speed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

namespace envoi::delivery {
namespace {

struct Timeline {
  const char* name;
  std::function<std::uint64_t(int)> bytesBy;  // bytes done by each second
  std::optional<int> cutAt;                   // the second judged too slow, if any
};

// The first second, up to ten minutes, at which the rule says too slow.
std::optional<int> firstCut(const std::function<std::uint64_t(int)>& bytesBy) {
  SendSpeed speed(256, 60);
  const SendSpeed::Clock::time_point start{};
  for (int second = 0; second <= 600; ++second)
    if (speed.tooSlow(start + std::chrono::seconds(second), bytesBy(second))) return second;
  return std::nullopt;
}

TEST(SendSpeed, CutsWhenTooLittleWentOverTheLastMinute) {
  const Timeline cases[] = {
      {"steady at 300 B/s", [](int t) { return 300u * t; }, std::nullopt},
      {"steady at the floor", [](int t) { return 256u * t; }, std::nullopt},
      {"a byte a second below it", [](int t) { return 255u * t; }, 60},
      {"100 B/s: judged once a minute has passed", [](int t) { return 100u * t; }, 60},
      {"nothing at all", [](int) { return 0u; }, 60},
      // What a large send buffer takes at once hides nothing for long.
      {"a megabyte at once, then nothing", [](int t) { return t > 0 ? 1u << 20 : 0u; }, 61},
      {"fast, then stalled from 100 s on", [](int t) { return 10000u * std::min(t, 100); }, 159},
      // A small window opens in steps: acknowledgements come in bursts.
      {"16 KiB every 55 s", [](int t) { return 16384u * (t / 55); }, std::nullopt},
      {"16 KiB every 65 s", [](int t) { return 16384u * (t / 65); }, 60},
      {"300 B/s for 3 minutes, then 20 B/s",
       [](int t) { return t <= 180 ? 300u * t : 54000u + 20u * (t - 180); }, 190},
  };
  for (const Timeline& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstCut(c.bytesBy), c.cutAt);
  }
}

TEST(SendSpeed, JudgesTheSpanFromTheLastNoteThatOld) {
  // Notes far apart: the span judged reaches back to the last note at least
  // a minute old, so that a gap never cuts early.
  SendSpeed speed(256, 60);
  const SendSpeed::Clock::time_point start{};
  EXPECT_FALSE(speed.tooSlow(start, 0));
  EXPECT_FALSE(speed.tooSlow(start + std::chrono::seconds(50), 15000));
  EXPECT_FALSE(speed.tooSlow(start + std::chrono::seconds(90), 15400));   // 15400 since 0 s
  EXPECT_FALSE(speed.tooSlow(start + std::chrono::seconds(109), 30000));  // 30000 since 0 s
  EXPECT_TRUE(speed.tooSlow(start + std::chrono::seconds(110), 30000));   // same, since 50 s
}

}  // namespace
}  // namespace envoi::delivery
