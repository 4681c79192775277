// The validator's questions for DANE: the MX set, each exchanger's addresses
// and its TLSA records, asked together where they can be.
#include "delivery/routing/dane_lookup.hpp"

#include <algorithm>
#include <set>

#include "base/ascii.hpp"

namespace envoi::delivery {
namespace {

using dnssec::Answer;
using dnssec::Question;
using dnssec::Security;

std::string dnsKey(const std::string& name) {
  std::string key = asciiLowered(name);
  if (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

std::vector<std::string> addressesOf(const Answer& answer) {
  std::vector<std::string> addresses;
  if (answer.security != Security::secure) return addresses;
  for (const std::string& rdata : answer.records)
    if (std::optional<std::string> address = dnssec::addressOf(rdata))
      addresses.push_back(std::move(*address));
  return addresses;
}

}  // namespace

std::optional<std::string> mxExchangerOf(const std::string& rdata) {
  std::string name;
  std::size_t at = 2;  // after the preference
  while (at < rdata.size()) {
    const auto length = static_cast<unsigned char>(rdata[at++]);
    if (length == 0) return at == rdata.size() ? std::optional(dnsKey(name)) : std::nullopt;
    // A compressed name (or a label type of another kind) is not rdata as stored.
    if (length > 63 || at + length > rdata.size()) return std::nullopt;
    name += (name.empty() ? "" : ".") + rdata.substr(at, length);
    at += length;
  }
  return std::nullopt;
}

bool DaneLookups::ready() {
  if (on_) return *on_;
  Result<std::unique_ptr<dnssec::Validator>> made = dnssec::Validator::make(stop_);
  on_ = false;
  if (!made) return false;
  validator_ = std::move(made).value();
  on_ = validator_->dnssecReaches();
  if (!*on_) validator_.reset();
  return *on_;
}

Result<bool> DaneLookups::mxSecure(const std::string& domain,
                                   const std::vector<std::string>& exchangers) {
  const Result<std::vector<Answer>> answers = validator_->ask({{domain, dnssec::kTypeMx}});
  if (!answers) return answers.failure();
  const Answer& mx = answers->front();
  if (mx.security != Security::secure || mx.records.empty()) return false;
  // The same set of exchangers, or a forged system answer could lead past
  // the domain's policy to a signed exchanger of an attacker's own.
  std::set<std::string> validated;
  for (const std::string& rdata : mx.records) {
    const std::optional<std::string> name = mxExchangerOf(rdata);
    if (!name) return false;
    if (!name->empty()) validated.insert(*name);
  }
  std::set<std::string> system;
  for (const std::string& exchanger : exchangers) system.insert(dnsKey(exchanger));
  return validated == system;
}

Result<void> DaneLookups::askAddresses(std::map<std::string, ExchangerFacts>& facts) {
  std::vector<Question> questions;
  for (const auto& entry : facts) {
    questions.push_back({entry.first, dnssec::kTypeA});
    questions.push_back({entry.first, dnssec::kTypeAaaa});
  }
  const Result<std::vector<Answer>> answers = validator_->ask(questions);
  if (!answers) return answers.failure();
  std::size_t i = 0;
  for (auto& entry : facts) {
    const Answer& a = (*answers)[i++];
    const Answer& aaaa = (*answers)[i++];
    ExchangerFacts& fact = entry.second;
    fact.addresses = daneAddressSecurity(a, aaaa);
    if (fact.addresses != Security::secure) continue;
    fact.validated = addressesOf(a);
    for (std::string& address : addressesOf(aaaa)) fact.validated.push_back(std::move(address));
    const std::string& canonical = !a.canonical.empty() ? a.canonical : aaaa.canonical;
    if (!canonical.empty() && canonical != dnsKey(entry.first)) fact.expanded = canonical;
  }
  return {};
}

Result<void> DaneLookups::askTlsa(std::map<std::string, ExchangerFacts>& facts) {
  const std::string prefix = "_" + std::to_string(port_) + "._tcp.";
  // The expanded names first; where one has no records, the name itself.
  for (const bool expandedPass : {true, false}) {
    std::vector<Question> questions;
    std::vector<ExchangerFacts*> asking;
    for (auto& [name, fact] : facts) {
      if (fact.addresses != Security::secure) continue;
      const bool expandedEmpty =
          fact.tlsa && fact.tlsa->security == Security::secure && fact.tlsa->records.empty();
      const bool ask =
          expandedPass ? !fact.expanded.empty() : fact.expanded.empty() || expandedEmpty;
      if (!ask) continue;
      fact.tlsaBase = expandedPass ? fact.expanded : dnsKey(name);
      questions.push_back({prefix + fact.tlsaBase, dnssec::kTypeTlsa});
      asking.push_back(&fact);
    }
    if (questions.empty()) continue;
    const Result<std::vector<Answer>> answers = validator_->ask(questions);
    if (!answers) return answers.failure();
    for (std::size_t i = 0; i < asking.size(); ++i) asking[i]->tlsa = (*answers)[i];
  }
  return {};
}

Result<std::optional<DaneFacts>> DaneLookups::factsOf(const std::string& domain,
                                                      const std::vector<std::string>& exchangers) {
  if (!ready()) {
    if (stopRequested(stop_)) return Failure::stop();
    return std::optional<DaneFacts>();
  }
  DaneFacts facts;
  const Result<bool> secure = mxSecure(domain, exchangers);
  if (!secure) return secure.failure();
  facts.mxSecure = *secure;
  for (const std::string& exchanger : exchangers) facts.exchangers[exchanger];
  if (Result<void> asked = askAddresses(facts.exchangers); !asked) return asked.failure();
  if (Result<void> asked = askTlsa(facts.exchangers); !asked) return asked.failure();
  return std::optional<DaneFacts>(std::move(facts));
}

}  // namespace envoi::delivery
