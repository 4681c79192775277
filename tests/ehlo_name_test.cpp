// The greeting name: fully qualified or an address literal, never a short name.
#include "delivery/ehlo_name.hpp"

#include <gtest/gtest.h>

namespace envoi::delivery {
namespace {

TEST(EhloName, PrefersTheCanonicalNameThenTheSenderDomainThenALiteral) {
  struct Case {
    const char* canonical;
    const char* sender;
    const char* name;
  };
  const Case cases[] = {
      {"client.example.org", "a@other.example", "client.example.org"},
      {"client.example.org.", "a@other.example", "client.example.org"},
      {"client", "a@other.example", "other.example"},
      {"", "a@b@other.example", "other.example"},
      {"client", "a@localhost", "[192.0.2.1]"},
      {"client", "nobody", "[192.0.2.1]"},
      {"client", "a@bad domain.example", "[192.0.2.1]"},
      {"client", "a@x/../y.example", "[192.0.2.1]"},
      {"bad name.example", "a@", "[192.0.2.1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.canonical) + " / " + c.sender);
    EXPECT_EQ(chooseEhloName(c.canonical, c.sender, "[192.0.2.1]"), c.name);
  }
}

TEST(EhloName, TheMachinesNameIsNeverShort) {
  const std::string name = localEhloName("nobody");
  EXPECT_TRUE(name.find('.') != std::string::npos || name.front() == '[') << name;
}

TEST(EscapeUrlPath, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(escapeUrlPath("mail.example-1_x~"), "mail.example-1_x~");
  EXPECT_EQ(escapeUrlPath("[127.0.0.1]"), "%5B127.0.0.1%5D");
  EXPECT_EQ(escapeUrlPath("a/b?c#d e%\xff"), "a%2Fb%3Fc%23d%20e%25%FF");
}

}  // namespace
}  // namespace envoi::delivery
