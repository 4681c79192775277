// The rules of DANE for mail servers, over the validator's facts.
#include "delivery/routing/dane_rules.hpp"

#include <algorithm>

namespace envoi::delivery {
namespace {

using dnssec::Security;

DaneVerdict unusable(std::string why) {
  DaneVerdict verdict;
  verdict.mode = DaneMode::unusable;
  verdict.why = std::move(why);
  return verdict;
}

const char* failedAs(Security security) {
  return security == Security::bogus ? "bogus" : "not answered";
}

// The names a DANE-TA certificate may carry, the TLSA base domain first.
std::vector<std::string> baseDomains(const std::string& exchanger, const ExchangerFacts& facts,
                                     const std::optional<std::string>& recipientDomain) {
  std::vector<std::string> bases;
  if (!facts.expanded.empty() && facts.tlsaBase == facts.expanded) bases.push_back(facts.expanded);
  bases.push_back(exchanger);
  if (recipientDomain && std::find(bases.begin(), bases.end(), *recipientDomain) == bases.end())
    bases.push_back(*recipientDomain);
  return bases;
}

}  // namespace

Security daneAddressSecurity(const dnssec::Answer& a, const dnssec::Answer& aaaa) {
  if (a.security == Security::bogus || aaaa.security == Security::bogus) return Security::bogus;
  if (a.security == Security::unanswered || aaaa.security == Security::unanswered)
    return Security::unanswered;
  if (a.security == Security::secure && aaaa.security == Security::secure) return Security::secure;
  return Security::insecure;
}

DaneVerdict judgeDane(const std::string& exchanger, const ExchangerFacts& facts,
                      const std::optional<std::string>& recipientDomain) {
  if (facts.addresses == Security::insecure) return {};
  if (facts.addresses != Security::secure)
    return unusable("its addresses are " + std::string(failedAs(facts.addresses)) + " (DNSSEC)");
  if (!facts.tlsa) return {};
  const dnssec::Answer& tlsa = *facts.tlsa;
  if (tlsa.security == Security::bogus || tlsa.security == Security::unanswered)
    return unusable("its TLSA records are " + std::string(failedAs(tlsa.security)) +
                    (tlsa.why.empty() ? "" : " (" + tlsa.why + ")"));
  if (tlsa.security == Security::insecure || !tlsa.nameExists || tlsa.records.empty()) return {};
  auto check = std::make_shared<tls::DaneCheck>();
  for (const std::string& rdata : tlsa.records) {
    const std::optional<TlsaRecord> record = dnssec::tlsaOf(rdata);
    if (record && record->usable()) check->records.push_back(*record);
  }
  DaneVerdict verdict;
  verdict.addresses = facts.validated;
  if (check->records.empty()) {
    verdict.mode = DaneMode::encryptOnly;
    return verdict;
  }
  check->bases = baseDomains(exchanger, facts, recipientDomain);
  verdict.mode = DaneMode::authenticated;
  verdict.check = std::move(check);
  return verdict;
}

namespace {

// "DANE check failed for EXCHANGER of DOMAIN[ and N more]", and each
// dropped exchanger's reason as the detail.
Failure noneLeft(const std::string& domain, const std::vector<std::string>& dropped,
                 const std::map<std::string, DaneVerdict>& verdicts) {
  std::string error = "DANE check failed for " + dropped.front() + " of " + domain;
  if (dropped.size() > 1) error += " and " + std::to_string(dropped.size() - 1) + " more";
  std::string detail;
  for (const std::string& exchanger : dropped)
    detail += (detail.empty() ? "" : "; ") + exchanger + ": " + verdicts.at(exchanger).why;
  return Failure{error, "DANE check failed for the exchangers of " + domain + ": " + detail};
}

}  // namespace

Result<DanePlan> planDaneDelivery(const std::optional<StsPolicy>& policy, const std::string& domain,
                                  const std::vector<std::string>& exchangers, bool mxSecure,
                                  std::map<std::string, DaneVerdict> verdicts) {
  std::vector<std::string> usable;
  std::vector<std::string> dropped;
  std::vector<std::string> outranking;
  for (const std::string& exchanger : exchangers) {
    const auto found = verdicts.find(exchanger);
    const DaneMode mode = found == verdicts.end() ? DaneMode::none : found->second.mode;
    if (mode == DaneMode::unusable) {
      dropped.push_back(exchanger);
      continue;
    }
    usable.push_back(exchanger);
    if (mxSecure && mode == DaneMode::authenticated) outranking.push_back(exchanger);
  }
  if (usable.empty() && !dropped.empty()) return noneLeft(domain, dropped, verdicts);
  Result<StsPlan> sts = planStsDelivery(policy, domain, usable, outranking);
  if (!sts) return sts.failure();
  DanePlan plan;
  plan.sts = std::move(sts).value();
  // A testing policy's note does not name what DANE decides.
  auto& notInMx = plan.sts.notInMx;
  notInMx.erase(std::remove_if(notInMx.begin(), notInMx.end(),
                               [&](const std::string& e) {
                                 return std::find(outranking.begin(), outranking.end(), e) !=
                                        outranking.end();
                               }),
                notInMx.end());
  plan.verdicts = std::move(verdicts);
  return plan;
}

}  // namespace envoi::delivery
