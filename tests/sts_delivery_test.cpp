// A domain's MTA-STS policy, found once per run, and what it leaves of a
// recipient's exchangers.
#include "delivery/routing/sts_delivery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envoi::delivery {
namespace {

const std::string kRecord = "v=STSv1; id=20270102";
const std::string kEnforce =
    "version: STSv1\nmode: enforce\nmx: mx1.a.test\nmx: *.b.a.test\n"
    "max_age: 86400\n";

struct Counted {
  int txt = 0;
  int fetched = 0;
};

StsSources sourcesOf(Counted& counts, Result<std::vector<std::string>> records,
                     Result<std::string> text) {
  StsSources sources;
  sources.txtRecords = [&counts, records](const std::string& name) {
    EXPECT_EQ(name, "_mta-sts.a.test");
    ++counts.txt;
    return records;
  };
  sources.policyText = [&counts, text](const std::string& domain) {
    EXPECT_EQ(domain, "a.test");
    ++counts.fetched;
    return text;
  };
  return sources;
}

TEST(StsPolicies, OneTxtQueryPerDomainAndAFetchOnlyWhereARecordHasAnId) {
  const struct {
    const char* name;
    Result<std::vector<std::string>> records;
    Result<std::string> text;
    bool policy;
    int fetched;
  } cases[] = {
      {"a record and a policy", std::vector<std::string>{kRecord}, kEnforce, true, 1},
      {"no record", Failure{"no TXT record for _mta-sts.a.test", ""}, kEnforce, false, 0},
      {"a stopped query", Failure::stop(), kEnforce, false, 0},
      {"only other records", std::vector<std::string>{"v=spf1 -all"}, kEnforce, false, 0},
      {"two records", std::vector<std::string>{kRecord, kRecord}, kEnforce, false, 0},
      {"the fetch failed", std::vector<std::string>{kRecord}, Failure{"status 404", ""}, false, 1},
      {"a policy that does not parse", std::vector<std::string>{kRecord},
       std::string("version: STSv1\nmode: sometimes\n"), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counted counts;
    StsPolicies policies(sourcesOf(counts, c.records, c.text));
    EXPECT_EQ(policies.policyOf("a.test").has_value(), c.policy);
    // The domain's later recipients, in any case, with a trailing dot or
    // without, ask nothing again.
    EXPECT_EQ(policies.policyOf("A.Test").has_value(), c.policy);
    EXPECT_EQ(policies.policyOf("a.test.").has_value(), c.policy);
    EXPECT_EQ(counts.txt, 1);
    EXPECT_EQ(counts.fetched, c.fetched);
  }
}

TEST(StsPolicies, ATrailingDotNamesTheSameDomain) {
  // The query and the fetch are for the name without the dot (sourcesOf
  // checks them), and the same domain without it asks nothing again.
  Counted counts;
  StsPolicies policies(sourcesOf(counts, std::vector<std::string>{kRecord}, kEnforce));
  EXPECT_TRUE(policies.policyOf("A.test.").has_value());
  EXPECT_TRUE(policies.policyOf("a.test").has_value());
  EXPECT_EQ(counts.txt, 1);
  EXPECT_EQ(counts.fetched, 1);
}

TEST(StsPlan, EnforceKeepsTheMatchingExchangersTestingNotesTheOthers) {
  const StsPolicy enforce = *parseStsPolicy(kEnforce);
  StsPolicy testing = enforce;
  testing.mode = StsMode::Testing;
  StsPolicy none = enforce;
  none.mode = StsMode::None;
  const std::vector<std::string> all{"mx0.a.test", "mx1.a.test", "x.b.a.test", "x.y.b.a.test"};
  const struct {
    const char* name;
    std::optional<StsPolicy> policy;
    std::vector<std::string> exchangers;
    std::vector<std::string> kept;
    bool demandTls;
    std::string refusal;
    std::string note;
  } cases[] = {
      {"no policy", std::nullopt, all, all, false, "", ""},
      {"mode none", none, all, all, false, "", ""},
      {"enforce: the matching ones, in order",
       enforce,
       all,
       {"mx1.a.test", "x.b.a.test"},
       true,
       "",
       ""},
      {"enforce: none left",
       enforce,
       {"mx0.a.test", "x.y.b.a.test"},
       {},
       true,
       "MTA-STS policy of a.test allows none of its exchangers",
       ""},
      {"testing: all kept, the others noted", testing, all, all, false, "",
       "MTA-STS policy of a.test (testing): enforce would refuse mx0.a.test, x.y.b.a.test: "
       "not in the policy's mx"},
      {"testing: nothing to note", testing, {"mx1.a.test"}, {"mx1.a.test"}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StsPlan> plan = planStsDelivery(c.policy, "a.test", c.exchangers);
    EXPECT_EQ(plan ? "" : plan.failure().error, c.refusal);
    if (!plan) continue;
    EXPECT_EQ(plan->exchangers, c.kept);
    EXPECT_EQ(plan->demandTls, c.demandTls);
    EXPECT_EQ(stsTestingNote(plan->domain, plan->notInMx, {}).value_or(""), c.note);
  }
}

// `count` names "PREFIX0SUFFIX", "PREFIX1SUFFIX", ...
std::vector<std::string> numbered(const std::string& prefix, int count, const std::string& suffix) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + suffix);
  return names;
}

TEST(StsPlan, TheRefusalLineNamesTheFirstFewExchangersAndPatternsAndCountsTheRest) {
  const std::string name60(60, 'n');
  const std::string pattern(60000, 'p');
  const struct {
    const char* name;
    std::vector<std::string> exchangers;
    std::vector<std::string> mx;
    std::string detail;  // after "MTA-STS policy of a.test (enforce) allows none of "
  } cases[] = {
      {"one of each", {"mx.a.test"}, {"mx.b.test"}, "mx.a.test (mx: mx.b.test)"},
      {"three of each, all named", numbered("mx", 3, ".a.test"), numbered("p", 3, ".b.test"),
       "mx0.a.test, mx1.a.test, mx2.a.test (mx: p0.b.test, p1.b.test, p2.b.test)"},
      {"200 exchangers, 2,000 patterns", numbered("mx", 200, ".a.test"),
       numbered("p", 2000, ".b.test"),
       "mx0.a.test, mx1.a.test, mx2.a.test and 197 more "
       "(mx: p0.b.test, p1.b.test, p2.b.test and 1997 more)"},
      {"long names: as many as fit in 160 bytes",
       numbered(name60, 4, ".a.test"),
       {"mx.b.test"},
       name60 + "0.a.test, " + name60 + "1.a.test and 2 more (mx: mx.b.test)"},
      {"one pattern longer than the bound, cut",
       {"mx.a.test"},
       {pattern, "mx.b.test"},
       "mx.a.test (mx: " + std::string(157, 'p') + "... and 1 more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StsPlan> plan =
        planStsDelivery(StsPolicy{StsMode::Enforce, c.mx}, "a.test", c.exchangers);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.failure().error, "MTA-STS policy of a.test allows none of its exchangers");
    EXPECT_EQ(plan.failure().detail,
              "MTA-STS policy of a.test (enforce) allows none of " + c.detail);
  }
}

TEST(StsTesting, TheNoteNamesWhatEnforceWouldHaveRefusedAndWhy) {
  const tls::CertificateVerdict none;
  const tls::CertificateVerdict verified{true, true, "", false, ""};
  const tls::CertificateVerdict selfSigned{true, false, "self-signed certificate", false, ""};
  const struct {
    const char* name;
    bool greeted;
    bool offeredStartTls;
    tls::CertificateVerdict certificate;
    std::string shortfall;
  } connections[] = {
      {"never reached", false, false, none, ""},
      {"verified TLS", true, true, verified, ""},
      {"no STARTTLS offered", true, false, none, "it offers no STARTTLS"},
      {"offered, upgrade failed", true, true, none, "its TLS upgrade failed"},
      {"TLS, certificate not verified", true, true, selfSigned,
       "its certificate does not verify (self-signed certificate)"},
  };
  for (const auto& c : connections) {
    SCOPED_TRACE(c.name);
    const Result<void> shortfall = stsTlsShortfall(c.greeted, c.offeredStartTls, c.certificate);
    EXPECT_EQ(shortfall ? "" : shortfall.failure().error, c.shortfall);
  }
  const std::string prefix = "MTA-STS policy of a.test (testing): enforce would refuse ";
  const std::string noTls = "it offers no STARTTLS";
  const std::string broke = "its TLS upgrade failed";
  // Every connection's shortfall, in the order the connections were made.
  const struct {
    const char* name;
    std::vector<std::string> notInMx;
    std::vector<StsShortfall> shortfalls;
    std::string note;
  } notes[] = {
      {"nothing lacked", {}, {}, ""},
      {"one connection", {}, {{"mx1.a.test", noTls}}, prefix + "mx1.a.test: " + noTls},
      {"not in mx, then each exchanger in the order met",
       {"mx0.a.test", "mx9.b.test"},
       {{"mx2.a.test", broke}, {"mx1.a.test", noTls}},
       prefix + "mx0.a.test, mx9.b.test: not in the policy's mx; mx2.a.test: " + broke +
           "; mx1.a.test: " + noTls},
      {"an exchanger's connections: each shortfall once, in order",
       {},
       {{"mx1.a.test", broke}, {"mx2.a.test", noTls}, {"mx1.a.test", broke}, {"mx1.a.test", noTls}},
       prefix + "mx1.a.test: " + broke + ", " + noTls + "; mx2.a.test: " + noTls},
      {"an exchanger not in mx is named for that alone",
       {"mx0.a.test"},
       {{"mx0.a.test", noTls}},
       prefix + "mx0.a.test: not in the policy's mx"},
  };
  for (const auto& c : notes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stsTestingNote("a.test", c.notInMx, c.shortfalls).value_or(""), c.note);
  }
}

}  // namespace
}  // namespace envoi::delivery
