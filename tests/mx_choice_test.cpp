// The choice of exchangers among the records a resolver gave, alike on
// every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "delivery/routing/mx_lookup.hpp"

namespace envoi::delivery {
namespace {

using platform::DnsRecord;
using platform::MxAnswer;

DnsRecord mx(const std::string& owner, unsigned preference, const std::string& host) {
  return {DnsRecord::Type::kMx, owner, preference, host};
}

DnsRecord alias(const std::string& owner, const std::string& target) {
  return {DnsRecord::Type::kAlias, owner, 0, target};
}

MxAnswer answered(std::vector<DnsRecord> records, const std::string& question = "example.test") {
  MxAnswer answer;
  answer.question = question;
  answer.records = std::move(records);
  return answer;
}

// The hosts chosen, or the error's text.
std::string outcome(const MxAnswer& answer) {
  const auto chosen = chooseExchangers(answer, "example.test", "bücher.test");
  if (!chosen) return chosen.failure().error;
  std::string hosts;
  for (const auto& host : *chosen) hosts += (hosts.empty() ? "" : " ") + host;
  return hosts;
}

TEST(ChooseExchangers, FromPlainRecords) {
  const std::string failed = "DNS MX lookup failed for: bücher.test";
  const std::string none = "No MX record found for: bücher.test";
  MxAnswer noRecords;
  noRecords.noRecords = true;
  struct Case {
    const char* what;
    MxAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {"by preference, answer order among equals, each name once",
       answered({mx("example.test", 20, "b.test"), mx("Example.TEST.", 10, "a.test"),
                 mx("example.test", 20, "c.test"), mx("example.test", 30, "A.test")}),
       "a.test b.test c.test"},
      {"the end of the alias chain owns the records",
       answered({alias("example.test", "mid.test"), alias("mid.test", "end.test"),
                 mx("end.test", 5, "mx.end.test"), mx("other.test", 1, "stray.test")}),
       "mx.end.test"},
      {"escapes and case are read as the same name",
       answered({mx("ex\\097mple.test", 1, "mx.test")}, "EXAMPLE.test."), "mx.test"},
      {"a circle of aliases is a failed lookup",
       answered({alias("example.test", "a.test"), alias("a.test", "example.test")}), failed},
      {"an alias to itself is a failed lookup", answered({alias("Example.test.", "example.TEST")}),
       failed},
      {"a circle that the chain does not reach is passed over",
       answered({mx("example.test", 1, "mx.test"), alias("x.test", "y.test"),
                 alias("y.test", "x.test")}),
       "mx.test"},
      {"an owner's first alias is followed",
       answered({alias("example.test", "a.test"), alias("example.test", "b.test"),
                 mx("b.test", 1, "mx.b.test"), mx("a.test", 2, "mx.a.test")}),
       "mx.a.test"},
      {"a chain that ends at a name without MX records",
       answered({alias("example.test", "mid.test"), alias("mid.test", "end.test"),
                 mx("other.test", 1, "stray.test")}),
       none},
      {"a null exchanger at the top: no mail", answered({mx("example.test", 0, "")}), none},
      {"an alias to the root leads to no exchangers, not to the root's",
       answered({alias("example.test", ""), mx(".", 5, "root.example")}), none},
      {"nor does an alias to the root written as a dot",
       answered({alias("example.test", "mid.test"), alias("mid.test", "."),
                 mx(".", 5, "root.example"), mx("", 5, "root.example")}),
       none},
      {"no record counts", answered({mx("other.test", 1, "mx.test")}), none},
      {"the name has no MX records", noRecords, none},
      {"the query failed", MxAnswer{}, failed},
      {"an answer about another name", answered({mx("other.test", 1, "mx.test")}, "other.test"),
       failed},
      {"no usable host name",
       answered({mx("example.test", 1, "a/b"), mx("example.test", 2, "1.2.3.4")}), failed},
      {"no domain name at all", answered({mx("a..b", 1, "mx.test")}, "a..b"), failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.answer), c.expected);
  }
}

// Answers far larger than a real domain's: thousands of aliases listed from
// the chain's end back, and thousands of distinct exchangers, each name listed
// twice. The outcome is the same as for a short answer of the same shape.
TEST(ChooseExchangers, LongChainsAndManyExchangers) {
  constexpr int kCount = 3000;
  const auto link = [](int i) {
    return i == 0 ? std::string("example.test") : "a" + std::to_string(i) + ".test";
  };
  std::vector<DnsRecord> chain;
  for (int i = kCount; i > 0; --i) chain.push_back(alias(link(i - 1), link(i)));
  std::vector<DnsRecord> loop = chain;
  chain.push_back(mx(link(kCount), 5, "mx.end.test"));
  loop.push_back(alias(link(kCount), "A1.test."));
  std::vector<DnsRecord> many;
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kCount; ++i) {
      const std::string host = "mx" + std::to_string(i) + (round == 0 ? ".test" : ".TEST");
      many.push_back(mx("example.test", static_cast<unsigned>(i % 7), host));
      if (round == 0 && i % 7 == 0) expected += (expected.empty() ? "" : " ") + host;
    }
  }
  const std::string failed = "DNS MX lookup failed for: bücher.test";
  EXPECT_EQ(outcome(answered(chain)), "mx.end.test");
  EXPECT_EQ(outcome(answered(loop)), failed);
  const std::string hosts = outcome(answered(many));
  EXPECT_EQ(hosts.substr(0, expected.size()), expected);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), ' '), kCount - 1);
}

}  // namespace
}  // namespace envoi::delivery
