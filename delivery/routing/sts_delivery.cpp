// A recipient domain's MTA-STS policy, found once per run, and the
// exchangers it leaves.
#include "delivery/routing/sts_delivery.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace envoi::delivery {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool listed(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// What the connections to `exchanger` lacked, each once, in order: "WHY, ...".
std::string shortfallsOf(const std::string& exchanger,
                         const std::vector<StsShortfall>& shortfalls) {
  std::vector<std::string> whys;
  for (const StsShortfall& shortfall : shortfalls)
    if (shortfall.exchanger == exchanger && !listed(whys, shortfall.why))
      whys.push_back(shortfall.why);
  return joined(whys);
}

// The most items a refusal's list names, and the most bytes they take.
constexpr std::size_t kNamedItems = 3;
constexpr std::size_t kNamedBytes = 160;

// The first items joined by ", " while they fit (a first one that alone does
// not is cut, "..." after it), then " and N more" for the rest.
std::string firstFew(const std::vector<std::string>& items) {
  std::string text;
  std::size_t named = 0;
  while (named < items.size() && named < kNamedItems) {
    const std::string& item = items[named];
    if (text.size() + (named == 0 ? 0 : 2) + item.size() <= kNamedBytes) {
      text += (named == 0 ? "" : ", ") + item;
    } else if (named == 0) {
      text = item.substr(0, kNamedBytes - 3) + "...";
    } else {
      break;
    }
    ++named;
  }
  if (named < items.size()) text += " and " + std::to_string(items.size() - named) + " more";
  return text;
}

}  // namespace

const std::optional<StsPolicy>& StsPolicies::policyOf(const std::string& domain) {
  // "a.test." is the same domain as "a.test": one query, one fetch.
  std::string key = asciiLowered(domain);
  if (!key.empty() && key.back() == '.') key.pop_back();
  auto found = known_.find(key);
  if (found == known_.end()) {
    std::optional<StsPolicy> policy;
    const auto records = sources_.txtRecords("_mta-sts." + key);
    const std::optional<std::string> id =
        records ? stsRecordId(*records) : std::optional<std::string>();
    // No record, a failed fetch and a text that does not parse alike leave
    // no policy.
    if (id) {
      if (Result<std::string> text = sources_.policyText(key)) {
        if (Result<StsPolicy> parsed = parseStsPolicy(*text)) policy = std::move(parsed).value();
      }
    }
    found = known_.emplace(key, std::move(policy)).first;
  }
  return found->second;
}

Result<StsPlan> planStsDelivery(const std::optional<StsPolicy>& policy, const std::string& domain,
                                const std::vector<std::string>& exchangers,
                                const std::vector<std::string>& outranking) {
  StsPlan plan;
  if (!policy || policy->mode == StsMode::None) {
    plan.exchangers = exchangers;
    return plan;
  }
  std::vector<std::string> refused;
  for (const std::string& exchanger : exchangers) {
    if (stsAllowsMx(*policy, exchanger) || listed(outranking, exchanger))
      plan.exchangers.push_back(exchanger);
    else
      refused.push_back(exchanger);
  }
  if (policy->mode == StsMode::Testing) {
    plan.testing = true;
    plan.domain = domain;
    plan.notInMx = std::move(refused);
    plan.exchangers = exchangers;
    return plan;
  }
  plan.demandTls = true;
  if (plan.exchangers.empty())
    return Failure{"MTA-STS policy of " + domain + " allows none of its exchangers",
                   "MTA-STS policy of " + domain + " (enforce) allows none of " +
                       firstFew(exchangers) + " (mx: " + firstFew(policy->mx) + ")"};
  return plan;
}

Result<void> stsTlsShortfall(bool greeted, bool offeredStartTls,
                             const tls::CertificateVerdict& certificate) {
  if (!greeted) return {};
  if (!certificate.handshake)
    return Failure{offeredStartTls ? "its TLS upgrade failed" : "it offers no STARTTLS", {}};
  if (!certificate.verified)
    return Failure{"its certificate does not verify (" + certificate.reason + ")", {}};
  return {};
}

std::optional<std::string> stsTestingNote(const std::string& domain,
                                          const std::vector<std::string>& notInMx,
                                          const std::vector<StsShortfall>& shortfalls) {
  std::string refused = notInMx.empty() ? "" : joined(notInMx) + ": not in the policy's mx";
  // An exchanger not in mx is named for that alone; the others once each,
  // with what every connection to any of their addresses lacked.
  std::vector<std::string> named = notInMx;
  for (const StsShortfall& shortfall : shortfalls) {
    if (listed(named, shortfall.exchanger)) continue;
    named.push_back(shortfall.exchanger);
    refused += (refused.empty() ? "" : "; ") + shortfall.exchanger + ": " +
               shortfallsOf(shortfall.exchanger, shortfalls);
  }
  if (refused.empty()) return std::nullopt;
  return "MTA-STS policy of " + domain + " (testing): enforce would refuse " + refused;
}

}  // namespace envoi::delivery
