// The deadline of a lookup from the resolver's settings, and the run's
// memory of names whose lookup passed its deadline.
#include "platform/dns_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace envoi::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ResolverDeadline, TheResolversTriesAndASecondHeldBetweenFloorAndCeiling) {
  struct Case {
    int retrans, retry, servers;
    seconds deadline;
  };
  const Case cases[] = {
      {5, 2, 1, seconds(11)},                    // the resolver's defaults
      {5, 2, 3, seconds(31)},                    // each try asks every server
      {2, 2, 2, seconds(9)},                     // each factor counts
      {4, 1, 1, seconds(5)},                     // just the floor
      {1, 1, 1, seconds(5)},                     // below it: the floor
      {0, 0, 0, seconds(5)},                     // nothing counts as one
      {-3, 2, 1, seconds(5)},                    // nor does a negative value
      {59, 1, 1, seconds(60)},                   // just the ceiling
      {30, 5, 3, seconds(60)},                   // the most resolv.conf allows
      {2147483647, 2147483647, 3, seconds(60)},  // no overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retrans) + " s x " + std::to_string(c.retry) + " x " +
                 std::to_string(c.servers));
    EXPECT_EQ(resolverDeadline(c.retrans, c.retry, c.servers), milliseconds(c.deadline));
  }
}

TEST(PassedDeadline, ANameIsRememberedForItsKindInAnyCase) {
  notePassedDeadline(DnsLookup::kMx, "Slow.Example");
  struct Case {
    DnsLookup kind;
    const char* name;
    bool remembered;
  };
  const Case cases[] = {
      {DnsLookup::kMx, "Slow.Example", true},
      {DnsLookup::kMx, "slow.example", true},  // ASCII case does not matter
      {DnsLookup::kMx, "SLOW.EXAMPLE", true},
      {DnsLookup::kMx, "slow.example.org", false},
      {DnsLookup::kMx, "low.example", false},
      {DnsLookup::kTxt, "slow.example", false},  // another kind of lookup may still answer
      {DnsLookup::kAddresses, "slow.example", false},
      {DnsLookup::kOwnName, "slow.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passedDeadlineBefore(c.kind, c.name), c.remembered);
  }
}

// A remembered name is not asked for again: the lookup does not run.
TEST(PassedDeadline, ALookupOfARememberedNameEndsAtOnceWithoutRunning) {
  notePassedDeadline(DnsLookup::kAddresses, "stalled.example");
  bool ran = false;
  const auto waited = waitForDnsLookup(
      DnsLookup::kAddresses, "Stalled.Example",
      [&ran] {
        ran = true;
        return 1;
      },
      nullptr);
  EXPECT_EQ(waited.end, LookupEnd::kPastDeadline);
  EXPECT_FALSE(waited.answer.has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace envoi::platform
