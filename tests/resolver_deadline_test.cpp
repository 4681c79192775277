// The deadline of a lookup on Linux comes from the resolver's settings as
// res_ninit reads them, RES_OPTIONS included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>

#include "platform/dns_wait.hpp"

namespace envoi::platform {
namespace {

// Whatever the machine's resolv.conf holds (one to three servers), these
// settings give the floor and the ceiling; its defaults, read without them,
// would give neither (5 s x 2 tries x 1 to 3 servers, and a second). glibc
// reads RES_OPTIONS with resolv.conf once and keeps both until the file
// changes, so each setting is read in a new process of its own, which ends
// with the deadline's seconds as its status.
TEST(LookupDeadline, TheResolversOptionsFromTheEnvironmentCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto secondsUnder = [](const char* options) {
    setenv("RES_OPTIONS", options, 1);
    const auto deadline = std::chrono::duration_cast<std::chrono::seconds>(dnsLookupDeadline());
    std::_Exit(static_cast<int>(deadline.count()));
  };
  EXPECT_EXIT(secondsUnder("timeout:1 attempts:1"),
              testing::ExitedWithCode(static_cast<int>(kDnsDeadlineFloor.count())), "");
  EXPECT_EXIT(secondsUnder("timeout:30 attempts:5"),
              testing::ExitedWithCode(static_cast<int>(kDnsDeadlineCeiling.count())), "");
}

}  // namespace
}  // namespace envoi::platform
