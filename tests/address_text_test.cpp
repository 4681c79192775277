// Telling an IP address from a host name in a host text: the system's dotted
// form, the names that read as an address anyway, and IPv6's brackets.
#include "base/address_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace envoi {
namespace {

TEST(IsDottedQuad, FourDecimalNumbersAsTheSystemWritesThem) {
  const std::pair<std::string, bool> cases[] = {
      {"1.2.3.4", true},     {"0.0.0.0", true},    {"255.255.255.255", true}, {"203.0.113.9", true},
      {"256.1.1.1", false},  {"1.2.3.999", false}, {"01.2.3.4", false},       {"1.2.3.00", false},
      {"1.2.3", false},      {"1.2.3.4.5", false}, {"1.2.3.4.", false},       {".1.2.3.4", false},
      {"1..2.3", false},     {"1.2.3.4x", false},  {"0x7f.0.0.1", false},     {"2130706433", false},
      {"1.2.3.0004", false}, {"", false},          {"a.b.c.d", false},        {"1.2.3.-4", false},
      {"::1", false},
  };
  for (const auto& [text, quad] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isDottedQuad(text), quad);
    // Every address in the system's form is also one a name cannot be.
    if (quad) {
      EXPECT_TRUE(isNumericHostName(text));
    }
  }
}

TEST(IsNumericHostName, AddressesInDisguise) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.99", true}, {"127.1", true},        {"2130706433", true},
      {"0x7f.0.0.1", true}, {"0X7F000001", true},   {"017700000001", true},
      {"1.2.3.4.5", true},  {"mx1.example", false}, {"127.0.0.1.example", false},
      {"1e3", false},       {"0x", false},          {"0xg1", false},
      {"", false},          {"1..2", false},        {"example.123", false},
  };
  for (const auto& [text, numeric] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isNumericHostName(text), numeric);
  }
}

TEST(InsideBrackets, TheTextBetweenOnePairAroundIt) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"[2001:db8::1]", "2001:db8::1"},
      {"[x]", "x"},
      {"[]", std::nullopt},
      {"[", std::nullopt},
      {"::1", std::nullopt},
      {"[::1", std::nullopt},
      {"::1]", std::nullopt},
      {"mx.test", std::nullopt},
  };
  for (const auto& [text, inside] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(insideBrackets(text), inside);
  }
}

}  // namespace
}  // namespace envoi
