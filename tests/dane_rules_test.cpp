// DANE's verdict on an exchanger from what the validator said, how it ranks
// against an MTA-STS policy, and DANE's words for a failed connection.
#include "delivery/routing/dane_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/routing/dane_lookup.hpp"
#include "delivery/smtp/dane_outcome.hpp"

namespace envoi::delivery {
namespace {

using dnssec::Answer;
using dnssec::Security;

const std::string kSha256(32, '\x11');

std::string tlsa(int usage, int selector, int matching, const std::string& data = kSha256) {
  return std::string{static_cast<char>(usage), static_cast<char>(selector),
                     static_cast<char>(matching)} +
         data;
}

Answer answer(Security security, std::vector<std::string> records = {}, bool exists = true) {
  Answer a;
  a.security = security;
  a.records = std::move(records);
  a.nameExists = exists;
  return a;
}

ExchangerFacts secureWith(Answer records) {
  ExchangerFacts facts;
  facts.addresses = Security::secure;
  facts.validated = {"192.0.2.25"};
  facts.tlsa = std::move(records);
  return facts;
}

TEST(DaneVerdict, FollowsTheAddressAndTlsaAnswers) {
  ExchangerFacts insecureAddresses;
  ExchangerFacts bogusAddresses;
  bogusAddresses.addresses = Security::bogus;
  ExchangerFacts unansweredAddresses;
  unansweredAddresses.addresses = Security::unanswered;
  const struct {
    const char* name;
    ExchangerFacts facts;
    DaneMode mode;
    std::size_t records;
  } cases[] = {
      {"addresses insecure", insecureAddresses, DaneMode::none, 0},
      {"addresses bogus", bogusAddresses, DaneMode::unusable, 0},
      {"addresses unanswered", unansweredAddresses, DaneMode::unusable, 0},
      {"DANE-EE", secureWith(answer(Security::secure, {tlsa(3, 1, 1)})), DaneMode::authenticated,
       1},
      {"DANE-TA beside PKIX-EE: only the usable one",
       secureWith(answer(Security::secure, {tlsa(2, 0, 1), tlsa(1, 1, 1)})),
       DaneMode::authenticated, 1},
      {"only PKIX usages", secureWith(answer(Security::secure, {tlsa(0, 0, 1), tlsa(1, 1, 1)})),
       DaneMode::encryptOnly, 0},
      {"unknown usage, selector, matching type, short digest",
       secureWith(answer(Security::secure, {tlsa(4, 1, 1), tlsa(3, 2, 1), tlsa(3, 1, 3),
                                            tlsa(3, 1, 1, "short"), std::string("\x03\x01")})),
       DaneMode::encryptOnly, 0},
      {"secure NODATA", secureWith(answer(Security::secure)), DaneMode::none, 0},
      {"secure NXDOMAIN", secureWith(answer(Security::secure, {}, false)), DaneMode::none, 0},
      {"TLSA insecure", secureWith(answer(Security::insecure, {tlsa(3, 1, 1)})), DaneMode::none, 0},
      {"TLSA bogus", secureWith(answer(Security::bogus, {tlsa(3, 1, 1)})), DaneMode::unusable, 0},
      {"TLSA unanswered (SERVFAIL)", secureWith(answer(Security::unanswered)), DaneMode::unusable,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DaneVerdict verdict = judgeDane("mx.a.test", c.facts, std::nullopt);
    EXPECT_EQ(verdict.mode, c.mode);
    EXPECT_EQ(verdict.check ? verdict.check->records.size() : 0, c.records);
    EXPECT_EQ(verdict.mode == DaneMode::unusable, !verdict.why.empty());
    if (verdict.mode == DaneMode::authenticated || verdict.mode == DaneMode::encryptOnly) {
      EXPECT_EQ(verdict.addresses, c.facts.validated);
    }
  }
}

TEST(DaneVerdict, BaseDomainsPutTheExpandedNameFirstAndTheDomainOnlyUnderASecureMx) {
  ExchangerFacts facts = secureWith(answer(Security::secure, {tlsa(2, 1, 1)}));
  facts.expanded = "real.b.test";
  facts.tlsaBase = "real.b.test";
  EXPECT_EQ(judgeDane("mx.a.test", facts, std::nullopt).check->bases,
            (std::vector<std::string>{"real.b.test", "mx.a.test"}));
  facts.tlsaBase = "mx.a.test";  // the expanded name had none
  EXPECT_EQ(judgeDane("mx.a.test", facts, std::string("a.test")).check->bases,
            (std::vector<std::string>{"mx.a.test", "a.test"}));
}

TEST(DaneAddresses, BogusOutranksUnansweredOutranksInsecure) {
  const struct {
    Security a, aaaa, together;
  } cases[] = {
      {Security::secure, Security::secure, Security::secure},
      {Security::secure, Security::insecure, Security::insecure},
      {Security::unanswered, Security::secure, Security::unanswered},
      {Security::insecure, Security::unanswered, Security::unanswered},
      {Security::unanswered, Security::bogus, Security::bogus},
      {Security::bogus, Security::secure, Security::bogus},
  };
  for (const auto& c : cases)
    EXPECT_EQ(daneAddressSecurity(answer(c.a), answer(c.aaaa)), c.together);
}

DaneVerdict verdictOf(DaneMode mode) {
  DaneVerdict verdict;
  verdict.mode = mode;
  if (mode == DaneMode::unusable) verdict.why = "its TLSA records are bogus";
  return verdict;
}

StsPolicy enforcing(std::vector<std::string> mx) {
  StsPolicy policy;
  policy.mode = StsMode::Enforce;
  policy.mx = std::move(mx);
  return policy;
}

TEST(DanePlan, DropsUnusableExchangersAndOutranksThePolicyOnlyUnderASecureMx) {
  const std::vector<std::string> both = {"dane.a.test", "mx.a.test"};
  const struct {
    const char* name;
    std::optional<StsPolicy> policy;
    bool mxSecure;
    DaneMode dane;
    std::vector<std::string> exchangers;  // empty: the plan fails
  } cases[] = {
      {"no policy, DANE", std::nullopt, false, DaneMode::authenticated, both},
      {"no policy, unusable", std::nullopt, false, DaneMode::unusable, {"mx.a.test"}},
      {"policy names the other, secure MX", enforcing({"mx.a.test"}), true, DaneMode::authenticated,
       both},
      {"policy names the other, insecure MX",
       enforcing({"mx.a.test"}),
       false,
       DaneMode::authenticated,
       {"mx.a.test"}},
      {"policy names the other, secure MX, only PKIX records",
       enforcing({"mx.a.test"}),
       true,
       DaneMode::encryptOnly,
       {"mx.a.test"}},
      {"policy names only the unusable one",
       enforcing({"dane.a.test"}),
       true,
       DaneMode::unusable,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DanePlan> plan = planDaneDelivery(c.policy, "a.test", both, c.mxSecure,
                                                   {{"dane.a.test", verdictOf(c.dane)}});
    ASSERT_EQ(plan.ok(), !c.exchangers.empty());
    if (plan) {
      EXPECT_EQ(plan->sts.exchangers, c.exchangers);
    }
  }
}

TEST(DanePlan, NoExchangerLeftNamesDaneTheDomainAndTheExchangers) {
  const Result<DanePlan> plan =
      planDaneDelivery(std::nullopt, "a.test", {"mx1.a.test", "mx2.a.test"}, true,
                       {{"mx1.a.test", verdictOf(DaneMode::unusable)},
                        {"mx2.a.test", verdictOf(DaneMode::unusable)}});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.failure().error, "DANE check failed for mx1.a.test of a.test and 1 more");
  EXPECT_EQ(plan.failure().detail,
            "DANE check failed for the exchangers of a.test: mx1.a.test: its TLSA records are "
            "bogus; mx2.a.test: its TLSA records are bogus");
}

TEST(DanePlan, ATestingPolicyDoesNotNameWhatDaneDecides) {
  StsPolicy testing = enforcing({"mx.a.test"});
  testing.mode = StsMode::Testing;
  const Result<DanePlan> plan =
      planDaneDelivery(testing, "a.test", {"dane.a.test", "other.a.test"}, true,
                       {{"dane.a.test", verdictOf(DaneMode::authenticated)}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->sts.notInMx, std::vector<std::string>{"other.a.test"});
}

TEST(MxRdata, ReadsTheExchangerName) {
  const char name[] =
      "\0\x0a\x02mx\x01"
      "A\x04test";  // and the terminating zero
  EXPECT_EQ(mxExchangerOf(std::string(name, sizeof name)), "mx.a.test");
  EXPECT_EQ(mxExchangerOf(std::string("\0\0\0", 3)), "");  // a null MX
  EXPECT_EQ(mxExchangerOf(std::string("\0\x0a\x02mx\xc0\x0c", 7)), std::nullopt);
  EXPECT_EQ(mxExchangerOf(std::string("\0\x0a\x05mx", 5)), std::nullopt);
}

TEST(DaneOutcome, PutsTlsFailuresInDanesWords) {
  Outcome failed;
  failed.tryNext = true;
  failed.why = {"SSL peer certificate or SSH remote key was not OK", "libcurl's detail"};
  tls::CertificateVerdict verdict;
  verdict.reason = "No matching DANE TLSA records";
  const struct {
    TlsResult result;
    const char* error;
  } cases[] = {
      {TlsResult::NotOffered, "DANE: mx.a.test of a.test offers no STARTTLS"},
      {TlsResult::Unverified, "DANE: certificate of mx.a.test of a.test matches no TLSA record"},
      {TlsResult::Failed, "DANE: TLS with mx.a.test of a.test failed"},
      {TlsResult::NoFailure, "SSL peer certificate or SSH remote key was not OK"},
  };
  for (const auto& c : cases) {
    ConnectionTls tls;
    tls.result = c.result;
    const Outcome told = daneOutcome(failed, tls, verdict, "mx.a.test", "a.test");
    EXPECT_EQ(told.why.error, c.error);
    EXPECT_TRUE(told.tryNext);
    if (c.result == TlsResult::Unverified) {
      EXPECT_NE(told.why.detail.find("No matching DANE TLSA records; libcurl's detail"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
