// Mail-exchanger lookup: the address checks and the reading of DNS answers
// built byte by byte.
#include "delivery/routing/mx_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/address_text.hpp"
#include "delivery/message/address_rules.hpp"
#include "platform/linux/dns_answer.hpp"
#include "tests/dns_bytes.hpp"

namespace envoi::delivery {
namespace {

using namespace envoi::testing::dns;

const std::string kDomain = "example.test";
const std::string kFailed = "DNS MX lookup failed for: example.test";
const std::string kNoMx = "No MX record found for: example.test";

Bytes question(const std::string& asked = kDomain, unsigned type = kMx) {
  return cat({name(asked), u16(type), u16(1)});
}

Bytes mx(unsigned preference, const Bytes& exchange) {
  return record(pointer(kQuestionName), kMx, cat({u16(preference), exchange}));
}

// A response to the MX question for kDomain whose answer section is `records`.
Bytes reply(std::initializer_list<Bytes> records) {
  Bytes out = cat({header(static_cast<unsigned>(records.size())), question()});
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Bytes cname(const Bytes& owner, const std::string& target) {
  return record(owner, kCname, name(target));
}

// The exchangers chosen from `answer`, read as the resolver here gives it.
Result<std::vector<std::string>> chooseMailExchangers(const Bytes& answer,
                                                      const std::string& asked) {
  return chooseExchangers(platform::readMxAnswer(answer.data(), answer.size()), asked, kDomain);
}

// The outcome as one text: the hosts joined by ",", or the error's message.
std::string outcome(const Bytes& answer, const std::string& asked = kDomain) {
  const auto chosen = chooseMailExchangers(answer, asked);
  if (!chosen) return chosen.failure().error;
  std::string hosts;
  for (const auto& host : *chosen) hosts += (hosts.empty() ? "" : ",") + host;
  return hosts;
}

struct AnswerCase {
  const char* what;
  Bytes answer;
  std::string expected;  // host name or error text
};

TEST(ChooseMailExchangers, ListsEveryUsableExchangerBestFirst) {
  const AnswerCase cases[] = {
      {"one MX", reply({mx(10, name("mx.example.test"))}), "mx.example.test"},
      {"out of preference order",
       reply({mx(20, name("b.example.test")), mx(5, name("a.example.test")),
              mx(30, name("c.example.test"))}),
       "a.example.test,b.example.test,c.example.test"},
      {"equal preferences in answer order",
       reply(
           {mx(20, name("backup.test")), mx(10, name("first.test")), mx(10, name("second.test"))}),
       "first.test,second.test,backup.test"},
      {"full 16-bit preference range",
       reply({mx(0xffff, name("last.test")), mx(0x0100, name("mid.test")),
              mx(0x00ff, name("low.test"))}),
       "low.test,mid.test,last.test"},
      {"an exchanger listed twice comes once",
       reply({mx(10, name("a.test")), mx(20, name("A.TEST")), mx(30, name("b.test"))}),
       "a.test,b.test"},
      {"an alias ahead of the MX records",
       reply({record(pointer(kQuestionName), kCname, name("real.test")),
              mx(10, name("mx.real.test"))}),
       "mx.real.test"},
      {"address records mixed in",
       reply({a(pointer(kQuestionName)), mx(10, name("mx.example.test")),
              a(name("mx.example.test"))}),
       "mx.example.test"},
      {"exchange compressed against the question",
       reply({mx(10, cat({labels("mx"), pointer(kQuestionName)}))}), "mx.example.test"},
      // The alias's target starts at 12 + 18 (question) + 12 (owner pointer
      // and fixed fields) = 42; the MX owner and exchange point into it.
      {"owner and exchange compressed against an alias",
       reply({record(pointer(kQuestionName), kCname, name("real.test")),
              record(pointer(42), kMx, cat({u16(10), labels("mail"), pointer(42)}))}),
       "mail.real.test"},
      {"a null MX with a worse preference loses",
       reply({mx(0, name("mx.example.test")), mx(10, {0})}), "mx.example.test"},
      // Authority and additional sections are not read for the choice.
      {"MX only in the additional section",
       cat({header(1, 0, 1, 0, 1), question(), mx(20, name("answer.test")),
            mx(1, name("additional.test"))}),
       "answer.test"},
      // Only the question name, or the end of its alias chain, owns what counts.
      {"MX of another owner passed over",
       reply({record(name("evil.test"), kMx, cat({u16(0), name("attacker.test")})),
              mx(10, name("mx.example.test"))}),
       "mx.example.test"},
      {"owner names compared without case",
       reply({record(name("EXAMPLE.Test"), kMx, cat({u16(10), name("mx.example.test")}))}),
       "mx.example.test"},
      {"MX at the end of an alias chain, given in any order",
       reply({record(name("mid.test"), kMx, cat({u16(0), name("mx.mid.test")})),
              cname(name("mid.test"), "end.test"),
              record(name("end.test"), kMx, cat({u16(10), name("mx.end.test")})),
              cname(pointer(kQuestionName), "mid.test")}),
       "mx.end.test"},
      // An exchanger that is no plain host name, or is an address in
      // disguise, is skipped for the next one.
      {"unusable exchangers skipped",
       reply({mx(1, name("127.0.0.99")), mx(2, name("evil.test:2525")), mx(3, name("0x7f.1")),
              mx(10, name("mx.example.test"))}),
       "mx.example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.answer), c.expected);
  }
}

TEST(ChooseMailExchangers, NoCountedExchangerIsNoMxRecord) {
  const AnswerCase cases[] = {
      {"empty answer section", reply({}), kNoMx},
      {"only address records", reply({a(pointer(kQuestionName)), a(pointer(kQuestionName))}),
       kNoMx},
      {"a lone alias", reply({record(pointer(kQuestionName), kCname, name("real.test"))}), kNoMx},
      {"a null MX", reply({mx(0, {0})}), kNoMx},
      {"the best exchanger is null", reply({mx(10, name("mx.example.test")), mx(0, {0})}), kNoMx},
      {"MX records of other owners only",
       reply({record(name("other.test"), kMx, cat({u16(10), name("mx.other.test")}))}), kNoMx},
      {"an alias chain that ends at a name without MX records",
       reply({cname(pointer(kQuestionName), "mid.test"), cname(name("mid.test"), "end.test"),
              a(name("end.test")),
              record(name("elsewhere.test"), kMx, cat({u16(10), name("mx.test")}))}),
       kNoMx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.answer), c.expected);
  }
}

TEST(ChooseMailExchangers, MalformedOrFailedAnswersAreFailedLookups) {
  const Bytes good = reply({mx(10, name("mx.example.test"))});
  Bytes overlong;  // a 256-byte name: four labels of 63 bytes and one of 3
  for (int i = 0; i < 4; ++i) overlong = cat({overlong, {63}, Bytes(63, 'x')});
  overlong = cat({overlong, {3}, Bytes(3, 'y'), {0}});

  const AnswerCase cases[] = {
      {"empty", {}, kFailed},
      {"header only, cut", Bytes(good.begin(), good.begin() + 11), kFailed},
      {"name does not exist", cat({header(0, 3), question()}), kFailed},
      {"server failure with an MX", cat({header(1, 2), question(), mx(10, name("mx.test"))}),
       kFailed},
      {"refused", cat({header(0, 5), question()}), kFailed},
      {"answer count beyond the records",
       cat({header(3), question(), mx(10, name("mx.example.test"))}), kFailed},
      {"question count beyond the bytes", cat({header(0, 0, 0xffff), question()}), kFailed},
      {"additional count beyond the bytes", cat({header(0, 0, 1, 0, 1), question()}), kFailed},
      {"trailing bytes after the last record", cat({good, {0}}), kFailed},
      {"record length beyond the end",
       cat({header(1), question(), pointer(kQuestionName), u16(kMx), u16(1), u16(0), u16(300),
            u16(40), u16(10), name("mx.test")}),
       kFailed},
      {"MX data empty", reply({record(pointer(kQuestionName), kMx, {})}), kFailed},
      {"MX data too short for a name", reply({record(pointer(kQuestionName), kMx, u16(10))}),
       kFailed},
      {"exchange running past its record",
       cat({header(1, 0, 1, 0, 1), question(),
            record(pointer(kQuestionName), kMx, cat({u16(10), labels("mx")})),
            a(name("example.test"))}),
       kFailed},
      {"pointer to itself", reply({mx(10, pointer(kQuestionName + 18 + 12 + 2))}), kFailed},
      {"two pointers to each other",
       cat({header(1), question(),
            record(pointer(kQuestionName), kMx, cat({u16(10), pointer(46), pointer(44)}))}),
       kFailed},
      {"pointer beyond the end", reply({mx(10, pointer(0x3fff))}), kFailed},
      {"owner pointer beyond the end",
       cat({header(1), question(), record(pointer(0x3000), kMx, cat({u16(10), name("mx.test")}))}),
       kFailed},
      {"reserved label type", reply({mx(10, cat({{0x40, 'x'}, {0}}))}), kFailed},
      {"name longer than 255 bytes", reply({mx(10, overlong)}), kFailed},
      // Names that would change the server URL they are put into.
      {"slash in a label", reply({mx(10, name("evil.test/x"))}), kFailed},
      {"colon and port in a label", reply({mx(10, name("evil.test:2525"))}), kFailed},
      {"binary bytes in a label", reply({mx(10, cat({{3, 'a', 0, '\r'}, {0}}))}), kFailed},
      {"dot inside a label", reply({mx(10, cat({{3, 'a', '.', 'b'}, {0}}))}), kFailed},
      {"at sign in a label", reply({mx(10, name("user@evil"))}), kFailed},
      // An address in disguise is no exchanger.
      {"only an IPv4 address", reply({mx(10, name("127.0.0.99"))}), kFailed},
      {"only a number", reply({mx(10, name("2130706433"))}), kFailed},
      // The answer must be to the question asked.
      {"answer to another name",
       cat({header(1), question("evil.test"), mx(10, name("mx.example.test"))}), kFailed},
      {"answer to another type",
       cat({header(1), question(kDomain, kA), mx(10, name("mx.example.test"))}), kFailed},
      {"no question", cat({header(0, 0, 0)}), kFailed},
      {"two questions", cat({header(0, 0, 2), question(), question()}), kFailed},
      // A chain of aliases that comes back to a name it passed is no answer.
      {"an alias loop",
       reply({cname(pointer(kQuestionName), "loop.test"), cname(name("loop.test"), kDomain),
              record(name("elsewhere.test"), kMx, cat({u16(10), name("mx.test")}))}),
       kFailed},
      {"an alias loop away from the question, with MX records at the chain's end",
       reply({cname(pointer(kQuestionName), "mid.test"), cname(name("mid.test"), "loop.test"),
              cname(name("loop.test"), "mid.test"),
              record(name("mid.test"), kMx, cat({u16(10), name("mx.test")}))}),
       kFailed},
      {"alias data that is not one name",
       reply({record(pointer(kQuestionName), kCname, cat({name("real.test"), {0}})),
              mx(10, name("mx.example.test"))}),
       kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.answer), c.expected);
  }
  EXPECT_EQ(outcome(good), "mx.example.test");
  EXPECT_EQ(outcome(good, "Example.TEST."), "mx.example.test");
  const auto empty = chooseExchangers(platform::readMxAnswer(nullptr, 0), "", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.failure().error, "DNS MX lookup failed for: ");
}

TEST(ChooseMailExchangers, EveryCutOfAnAnswerFails) {
  const Bytes good = reply({record(pointer(kQuestionName), kCname, name("real.test")),
                            mx(20, cat({labels("b"), pointer(42)})), mx(10, name("a.real.test"))});
  ASSERT_EQ(outcome(good), "a.real.test,b.real.test");
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(outcome(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))),
              kFailed);
  }
}

// Any byte of an answer replaced by any value: usable host names or one of
// the two lookup texts, and never a crash.
TEST(ChooseMailExchangers, SurvivesEveryByteReplaced) {
  const Bytes good = reply({record(pointer(kQuestionName), kCname, name("real.test")),
                            mx(20, cat({labels("b"), pointer(42)})), mx(10, name("a.real.test"))});
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned value = 0; value < 256; ++value) {
      Bytes answer = good;
      answer[at] = static_cast<unsigned char>(value);
      const std::string result = outcome(answer);
      if (result == kFailed || result == kNoMx) continue;
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      EXPECT_FALSE(result.empty());
      std::size_t start = 0;
      while (start <= result.size()) {
        const std::size_t end = std::min(result.find(',', start), result.size());
        const std::string host = result.substr(start, end - start);
        EXPECT_TRUE(isPlainHostName(host) && !isNumericHostName(host)) << result;
        start = end + 1;
      }
    }
  }
}

TEST(MailDomain, IsEverythingAfterTheFirstAt) {
  const std::pair<std::string, std::string> cases[] = {
      {"user@example.test", "example.test"},
      {"@example.test", "example.test"},
      {"user@", ""},
      {"@", ""},
      {"u@Ex.Test", "Ex.Test"},
      {"info@bücher.de", "bücher.de"},
  };
  for (const auto& [address, domain] : cases) {
    SCOPED_TRACE(address);
    const auto found = mailDomain(address);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, domain);
  }
}

// No query is sent for these, so no resolver is needed to check them. The
// address itself was checked before (checkAddress); what is left is an
// address without "@", whose domain cannot be found, and one with nothing
// after it, or a domain without an ASCII form, which cannot be asked for.
TEST(LookupMailExchangers, FailsBeforeAnyQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid email address: "},
      {"user.example.test", "Invalid email address: user.example.test"},
      {"user@", "DNS MX lookup failed for: "},
      {"info@xn--zz-.test", "DNS MX lookup failed for: xn--zz-.test"},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    const auto found = lookupMailExchangers(address);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.failure().error, text);
    EXPECT_FALSE(found.failure().stopped);
  }
}

}  // namespace
}  // namespace envoi::delivery
