// Address and host-name rules: which addresses can be sent, where the domain
// starts, its ASCII form, and what counts as a plain host name.
#include "delivery/message/address_rules.hpp"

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

TEST(AddressRefusal, RefusesWhatCannotBeSentOrNamed) {
  const std::pair<std::string, bool> cases[] = {
      {"a@example.test", false},
      {"jörg@bücher.example", false},
      {"a@xn--bcher-kva.de", false},
      {"a@[192.0.2.1]", false},
      {"nobody", false},  // handed to a named server as it is
      {"jörg", false},
      {"a@", false},  // the lookup names what is missing
      // An empty label names no host; one dot at the end anchors the name.
      {"u@example..org", true},
      {"u@.example.org", true},
      {"u@example.org..", true},
      {"u@.", true},
      {"jörg@bücher..de", true},
      {"u@b\xC3\xBC"
       "cher\xE3\x80\x82.de",
       true},  // an ideographic full stop, a dot to IDNA
      {"u@example.org.", false},
      {"u@bücher.de.", false},
      {"a b@example.test", true},
      {"user@x.test\r\nDATA", true},
      {"a@x.test> SIZE=1 BODY=8BITMIME", true},
      {" u@Ex.Test ", true},
      {"info@a\xE2\x80\x8E"
       "b.test",
       true},
      {"a@example.test>NOTIFY=NEVER", true},
      {"a@xn--zz-.test", true},
      {"a@xn--.test", true},
      {"a@\xff.test", true},
      {"a@b\xFC"
       "cher.de",
       true},
      {"a@♥.test", true},
      {"a@b@c", true},  // "b@c" is no domain
      {"a@b@bücher.de", true},
      {"\"a@b\"@c.test", true},  // the domain follows the first "@"
      // A path of at most 256 octets: the address within 254, its domain
      // counted in ASCII form.
      {std::string(241, 'a') + "@example.test", false},
      {std::string(242, 'a') + "@example.test", true},
      {std::string(237, 'a') + "@bücher.de", false},
      {std::string(238, 'a') + "@bücher.de", true},
      {std::string(254, 'a'), false},
      {std::string(255, 'a'), true},
  };
  for (const auto& [address, refused] : cases) {
    SCOPED_TRACE(::testing::PrintToString(address));
    const std::optional<std::string> expected =
        refused ? std::optional<std::string>("Invalid email address: " + address) : std::nullopt;
    const Result<void> checked = checkAddress(address);
    EXPECT_EQ(checked ? std::nullopt : std::optional<std::string>(checked.failure().error),
              expected);
  }
}

TEST(NeedsSmtpUtf8, LooksAtTheLocalPartOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"jörg@example.test", true},
      {"joerg@bücher.example", false},
      {"jörg", true},
      {"a@b@ü.test", false},
      {"\x80@example.test", true},
      {"a\x7f~@example.test", false},
      {"", false},
      {"@bücher.example", false},
  };
  for (const auto& [address, needed] : cases) {
    SCOPED_TRACE(::testing::PrintToString(address));
    EXPECT_EQ(needsSmtpUtf8(address), needed);
  }
}

TEST(AddressDomain, FollowsTheFirstAt) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"user@example.test", "example.test"},
      {"a@b@c.test", "b@c.test"},
      {"\"x@y\"@c.test", "y\"@c.test"},
      {"@example.test", "example.test"},
      {"user@", ""},
      {"@", ""},
      {" u@Ex.Test ", "Ex.Test "},
      {"nobody", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, domain] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(addressDomain(address), domain);
  }
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Four labels of `n` "ü" and ".de": each label's ASCII form is "xn--tda"
// and n - 1 "a", so the name is 4 * (n + 7) + 2 bytes long in ASCII.
std::string fourUmlautLabels(int n) { return repeat(repeat("ü", n) + ".", 4) + "de"; }

TEST(AsciiDomain, InternationalNamesInTheirIdnaForm) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"bücher.de", "xn--bcher-kva.de"},
      {"BÜCHER.de", "xn--bcher-kva.de"},
      {"bu\xCC\x88"
       "cher.de",
       "xn--bcher-kva.de"},         // decomposed: normalised first
      {"faß.de", "xn--fa-hia.de"},  // IDNA 2008, not the old mapping to "ss"
      {"例え.テスト", "xn--r8jz45g.xn--zckzah"},
      {"\xD7\x90\xD7\x91.test", "xn--4dbc.test"},  // right to left
      {fourUmlautLabels(55), repeat("xn--tda" + std::string(54, 'a') + ".", 4) + "de"},
      // ASCII stays byte for byte; only labels that claim to be A-labels are checked.
      {"ASCII.Example_Name", "ASCII.Example_Name"},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"XN--Bcher-KVA.de", "XN--Bcher-KVA.de"},
      {"[192.0.2.1]", "[192.0.2.1]"},
      {"b@c", "b@c"},
      {std::string(300, 'a'), std::string(300, 'a')},
      {"", ""},
      {"example.org.", "example.org."},  // anchored at the root
      {"bücher.de.", "xn--bcher-kva.de."},
      // No valid IDNA form.
      {"example..org", std::nullopt},
      {".example.org", std::nullopt},
      {"example.org..", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"[192.0.2..1]", std::nullopt},
      {"bücher..de", std::nullopt},
      {".bücher.de", std::nullopt},
      {"xn--zz-.test", std::nullopt},
      {"xn--.test", std::nullopt},
      {"mail.xn--a", std::nullopt},     // decodes to nothing
      {"xn--ls8h.test", std::nullopt},  // decodes to an emoji
      {"xn--bcher-kva." + repeat(std::string(60, 'a') + ".", 4) + "de", std::nullopt},  // 260 bytes
      {"b\xFC"
       "cher.de",
       std::nullopt},                         // Latin-1, not UTF-8
      {"\xC0\xAF.de", std::nullopt},          // overlong
      {"\xED\xA0\x80.de", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80.de", std::nullopt},  // above U+10FFFF
      {"b\xC3.de", std::nullopt},             // cut short
      {"♥.test", std::nullopt},
      {"\xF0\x9F\x98\x80.test", std::nullopt},
      {"a\xE2\x80\x8E"
       "b.de",
       std::nullopt},                           // a direction mark
      {"a\xD7\x90.test", std::nullopt},         // left to right and right to left in one label
      {repeat("ü", 60) + ".de", std::nullopt},  // a label of 66 bytes in ASCII
      {fourUmlautLabels(56), std::nullopt},     // 254 bytes in ASCII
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
      {"@bücher.de", "@xn--bcher-kva.de"},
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

TEST(IsLdhHostName, PlainNamesWithoutUnderscoresOrHyphensAtLabelEnds) {
  const std::pair<std::string, bool> cases[] = {
      {"mx-1.example.test", true},
      {"a", true},
      {"Mx-1.example_net.TEST", false},
      {"-a.test", false},
      {"a-.test", false},
      {"a.-b", false},
      {"a.b-", false},
      {"example.org.", false},
      {"a..b", false},
      {std::string(64, 'a') + ".test", false},
  };
  for (const auto& [text, ldh] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isLdhHostName(text), ldh);
    if (ldh) {
      EXPECT_TRUE(isPlainHostName(text));
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
