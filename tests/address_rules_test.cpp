// Address and host-name rules: which addresses can be sent, where the domain
// starts, its ASCII form, and what counts as a plain host name.
#include "delivery/address_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace envoi::delivery {
namespace {

TEST(IsUsableAddress, RefusesBytesThatEndOrExtendAnSmtpPath) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"a@x", true},
      {"~!#$%&'*+/=?^_`{|}@x", true},
      {"\"q@p\"@x", true},
      {"jürgen@bücher.de", true},
      {"\x80\xff@x", true},
      {"a@x\t", false},
      {"\x1f", false},
      {"a@x\x7f", false},
      {"b@y\r\nDATA", false},
      {std::string("a\0b", 3), false},
      {"a@x.org> SIZE=1 BODY=8BITMIME", false},
      {"a@x.org>NOTIFY=SUCCESS", false},
      {"<a@x.org>", false},
      {"a@x.org NOTIFY=NEVER", false},
      {"a@x.org\tORCPT=rfc822;b@y", false},
      {"john doe@x", false},
  };
  for (const auto& [text, usable] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(isUsableAddress(text), usable);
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

TEST(AsciiDomain, InternationalNamesInTheirIdnaForm) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"bücher.de", "xn--bcher-kva.de"},
      {"BÜCHER.de", "xn--bcher-kva.de"},
      {"bu\xCC\x88"
       "cher.de",
       "xn--bcher-kva.de"},         // decomposed: normalised first
      {"faß.de", "xn--fa-hia.de"},  // IDNA 2008, not the old mapping to "ss"
      {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
      {"ASCII.Example_Name", "ASCII.Example_Name"},  // ASCII stays byte for byte
      {"", ""},
      {"b\xFC"
       "cher.de",
       std::nullopt},  // Latin-1, not UTF-8
      {"a\xE2\x80\x8E"
       "b.de",
       std::nullopt},  // a direction mark
      {std::string("b\xC3\xBC\0.de", 6), std::nullopt},
  };
  for (const auto& [domain, ascii] : cases) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(asciiDomain(domain), ascii);
  }
}

TEST(WithAsciiDomain, ConvertsOnlyTheDomain) {
  const std::pair<std::string, std::string> cases[] = {
      {"info@bücher.de", "info@xn--bcher-kva.de"},
      {"jürgen@bücher.de", "jürgen@xn--bcher-kva.de"},
      {"\"a@ü\"@bücher.de", "\"a@ü\"@xn--bcher-kva.de"},
      {"jürgen@example.org", "jürgen@example.org"},
      {"a@b\xFC.de", "a@b\xFC.de"},  // no ASCII form: as given
      {"bücher.de", "bücher.de"},    // no "@"
  };
  for (const auto& [address, converted] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(withAsciiDomain(address), converted);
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
      {std::string(63, 'a') + ".test", true},
      {std::string(64, 'a') + ".test", false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(61, 'd'),
       true},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(62, 'd'),
       false},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(isPlainHostName(text), plain);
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

}  // namespace
}  // namespace envoi::delivery
