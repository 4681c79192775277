// Address and host-name rules: control bytes, where the domain starts, and
// what counts as a plain host name.
#include "delivery/address_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace envoi::delivery {
namespace {

TEST(HasControlBytes, FindsBytesBelowSpaceAndDelete) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},         {"a@x", false},        {" ~", false},
      {"\x80\xff", false}, {"a@x\t", true},       {"\x1f", true},
      {"a@x\x7f", true},   {"b@y\r\nDATA", true}, {std::string("a\0b", 3), true},
  };
  for (const auto& [text, found] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(hasControlBytes(text), found);
  }
}

TEST(AddressDomain, FollowsTheChosenAt) {
  struct Case {
    std::string address;
    std::optional<std::string> afterFirst;
    std::optional<std::string> afterLast;
  };
  const Case cases[] = {
      {"user@example.test", "example.test", "example.test"},
      {"a@b@c.test", "b@c.test", "c.test"},
      {"\"x@y\"@c.test", "y\"@c.test", "c.test"},
      {"@example.test", "example.test", "example.test"},
      {"user@", "", ""},
      {"@", "", ""},
      {" u@Ex.Test ", "Ex.Test ", "Ex.Test "},
      {"nobody", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(addressDomain(c.address, DomainStart::AfterFirstAt), c.afterFirst);
    EXPECT_EQ(addressDomain(c.address, DomainStart::AfterLastAt), c.afterLast);
  }
}

TEST(IsPlainHostName, LabelsOfHostBytesBetweenSingleDots) {
  const std::pair<std::string, bool> cases[] = {
      {"example.org", true},
      {"a", true},
      {"Mx-1.example_net.TEST", true},
      {"", false},
      {".", false},
      {".example.org", false},
      {"example.org.", false},
      {"a..b", false},
      {"exa mple.org", false},
      {"[10.0.0.1]", false},
      {"evil.test/x", false},
      {"evil.test:2525", false},
      {"user@evil", false},
      {"a\\.b", false},
      {"\xC3\xA9.test", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(isPlainHostName(text), plain);
  }
}

}  // namespace
}  // namespace envoi::delivery
