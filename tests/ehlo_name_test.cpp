// The greeting name: fully qualified or an address literal, never a short name.
#include "delivery/smtp/ehlo_name.hpp"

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
      {"1.2.3.4", "a@other.example", "[1.2.3.4]"},
      {"203.0.113.9.", "a@other.example", "[203.0.113.9]"},
      // Numbers that only look like an address are no name either.
      {"127.1", "a@other.example", "other.example"},
      {"01.2.3.4", "a@other.example", "other.example"},
      {"1.2.3.4.5", "a@other.example", "other.example"},
      {"256.2.3.4", "a@other.example", "other.example"},
      {"1.2.3.", "a@other.example", "other.example"},
      {"1.2.3.+4", "a@other.example", "other.example"},
      {"0.0.0.0", "a@other.example", "[0.0.0.0]"},
      {"255.255.255.255", "a@other.example", "[255.255.255.255]"},
      {"client", "a@1.2.3.4", "[192.0.2.1]"},
      // The sender's domain follows its first "@", in its ASCII form.
      {"client", "jörg@bücher.example", "xn--bcher-kva.example"},
      {"client", "a@Other.Example", "Other.Example"},
      {"", "a@b@other.example", "[192.0.2.1]"},
      {"client", "a@xn--zz-.example", "[192.0.2.1]"},
      {"client", "a@\xe2\x99\xa5.example", "[192.0.2.1]"},
      {"client", "a@bücher", "[192.0.2.1]"},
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

}  // namespace
}  // namespace envoi::delivery
