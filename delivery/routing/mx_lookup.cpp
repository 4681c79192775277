// Mail-exchanger lookup: the query is the system resolver's, the choice
// among the records it gives is made here, alike on every system.
#include "delivery/routing/mx_lookup.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/address_text.hpp"
#include "base/ascii.hpp"
#include "delivery/message/address_rules.hpp"
#include "platform/dns_wait.hpp"

namespace envoi::delivery {
namespace {

using platform::DnsRecord;
using platform::MxAnswer;

Failure lookupFailed(const std::string& domain) {
  return Failure{"DNS MX lookup failed for: " + domain, ""};
}

Failure noMailExchanger(const std::string& domain) {
  return Failure{"No MX record found for: " + domain, ""};
}

// The labels of a domain name in presentation form, its escapes (\DDD, \X)
// resolved and a final dot ignored; nothing when the text is no domain name
// (an empty label inside it, a bad escape, a label over 63 octets, a name
// over 255). The root is ".", without labels. An empty text names nothing:
// it is what an alias to the root, or a null MX, expands to, and the root
// owns no mail exchangers of a domain.
std::optional<std::vector<std::string>> nameLabels(const std::string& text) {
  std::vector<std::string> labels;
  if (text.empty()) return std::nullopt;
  if (text == ".") return labels;
  std::string label;
  std::size_t wireLength = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (label.empty()) return std::nullopt;
      wireLength += label.size() + 1;
      labels.push_back(std::move(label));
      label.clear();
      continue;
    }
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      if (isAsciiDigit(text[i])) {
        if (i + 2 >= text.size() || !isAsciiDigit(text[i + 1]) || !isAsciiDigit(text[i + 2]))
          return std::nullopt;
        const int value = (text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
        if (value > 255) return std::nullopt;
        c = static_cast<char>(value);
        i += 2;
      } else {
        c = text[i];
      }
    }
    label.push_back(c);
    if (label.size() > 63) return std::nullopt;
  }
  if (!label.empty()) {
    wireLength += label.size() + 1;
    labels.push_back(std::move(label));
  }
  if (wireLength > 255) return std::nullopt;
  return labels;
}

// A domain name in presentation form as one text that equal names share:
// each label, ASCII case folded, after its length; the root is "". Nothing
// when the text is no domain name (nameLabels).
std::optional<std::string> nameKey(const std::string& text) {
  const auto labels = nameLabels(text);
  if (!labels) return std::nullopt;
  std::string key;
  for (const std::string& label : *labels) {
    key.push_back(static_cast<char>(label.size()));
    for (const char c : label) key.push_back(asciiLower(c));
  }
  return key;
}

// Where the alias chain that starts at the name `start` (a nameKey) ends
// within the answer: the key of the first name that owns no alias, or
// nothing where the chain leads out of the names (to the root, or to a text
// that is no domain name), which owns no exchangers of the domain. `loop`
// when the chain comes back to a name it passed. Each owner's first alias
// is followed; every alias is visited at most once.
struct ChainEnd {
  bool loop = false;
  std::optional<std::string> key;
};
ChainEnd aliasChainEnd(const std::string& start, const std::vector<DnsRecord>& records) {
  std::unordered_map<std::string, const std::string*> targets;  // owner key -> alias target
  for (const DnsRecord& record : records) {
    if (record.type != DnsRecord::Type::kAlias) continue;
    if (auto owner = nameKey(record.owner)) targets.emplace(std::move(*owner), &record.target);
  }
  std::unordered_set<std::string> passed;
  ChainEnd end{false, start};
  while (end.key) {
    const auto next = targets.find(*end.key);
    if (next == targets.end()) break;
    if (!passed.insert(*end.key).second) return {true, std::nullopt};
    end.key = nameKey(*next->second);
    if (end.key && end.key->empty()) end.key.reset();
  }
  return end;
}

// The exchangers' names that can be used, each once, in the given order.
std::vector<std::string> usableHosts(const std::vector<const DnsRecord*>& exchangers) {
  std::vector<std::string> hosts;
  std::unordered_set<std::string> listed;
  for (const DnsRecord* exchanger : exchangers) {
    // Each name becomes part of a server URL: anything but a plain host name
    // (a "/", ":" or escaped byte from a hostile answer) could redirect it,
    // and a name of numbers would be taken for an address. The resolver never
    // gives an empty label, so the dots already stand where a host name has
    // them and only the bytes can be wrong.
    if (!isPlainHostName(exchanger->target) || isNumericHostName(exchanger->target)) continue;
    // A plain host name has no escapes and no final dot: its letters folded
    // are the name.
    if (listed.insert(asciiLowered(exchanger->target)).second) hosts.push_back(exchanger->target);
  }
  return hosts;
}

// The MX records that count for the question `name` (a nameKey) and the
// end of its alias chain, in answer order.
std::vector<const DnsRecord*> countedRecords(const std::vector<DnsRecord>& records,
                                             const std::string& name,
                                             const std::optional<std::string>& chainEnd) {
  std::vector<const DnsRecord*> counted;
  for (const DnsRecord& record : records) {
    if (record.type != DnsRecord::Type::kMx) continue;
    const auto owner = nameKey(record.owner);
    if (owner && (*owner == name || owner == chainEnd)) counted.push_back(&record);
  }
  return counted;
}

// What a lookup came to: the hosts or why none, or the allocation failure
// to raise in their place.
struct Lookup {
  Result<std::vector<std::string>> hosts = Failure{};
  std::exception_ptr error;
};

// The query for `name` and the choice among its answer's records; runs on
// a thread of its own, so nothing escapes it: whatever it raises (only an
// allocation failure can come) is kept for the waiting thread.
Lookup lookUp(const std::string& name, const std::string& domain, const StopFlag* stop) noexcept {
  Lookup result;
  try {
    result.hosts = chooseExchangers(platform::queryMailExchangers(name, stop), name, domain);
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

}  // namespace

Result<std::string> mailDomain(const std::string& address) {
  std::optional<std::string> domain = addressDomain(address);
  if (!domain) return Failure{invalidAddressText(address), ""};
  return std::move(*domain);
}

Result<std::vector<std::string>> chooseExchangers(const Result<MxAnswer>& outcome,
                                                  const std::string& name,
                                                  const std::string& domain) {
  if (!outcome) return lookupFailed(domain);
  const MxAnswer& answer = *outcome;
  if (answer.noRecords) return noMailExchanger(domain);
  // The answer must be to the question that was asked: records about other
  // names prove nothing about this one.
  const auto question = nameKey(name);
  if (!question || question != nameKey(answer.question)) return lookupFailed(domain);
  // A circle of aliases names no domain that could own exchangers: the
  // answer is broken.
  const ChainEnd chainEnd = aliasChainEnd(*question, answer.records);
  if (chainEnd.loop) return lookupFailed(domain);
  std::vector<const DnsRecord*> counted = countedRecords(answer.records, *question, chainEnd.key);
  std::stable_sort(counted.begin(), counted.end(), [](const DnsRecord* a, const DnsRecord* b) {
    return a->preference < b->preference;
  });
  // The root as the best exchange (a null MX): the domain takes no mail.
  if (counted.empty() || counted.front()->target.empty() || counted.front()->target == ".")
    return noMailExchanger(domain);
  std::vector<std::string> hosts = usableHosts(counted);
  if (hosts.empty()) return lookupFailed(domain);
  return hosts;
}

Result<std::vector<std::string>> lookupMailExchangers(const std::string& address,
                                                      const StopFlag* stop) {
  Result<std::string> written = mailDomain(address);
  if (!written) return written.failure();
  const std::string& domain = *written;
  if (domain.empty()) return lookupFailed(domain);
  const std::optional<std::string> name = asciiDomain(domain);
  if (!name) return lookupFailed(domain);
  // The resolver hears no stop while it waits for a server, may wait for
  // good for a reply over TCP, and a long answer takes a while to read: all
  // run on a thread of their own, which owns everything they use and is
  // left to end by itself after a stop or the deadline.
  platform::Awaited<Lookup> found = platform::waitForDnsLookup(
      platform::DnsLookup::kMx, *name,
      [name = *name, domain, stop] { return lookUp(name, domain, stop); }, stop);
  // Stopped: the caller, seeing the stop, names no reason of this lookup's.
  if (found.end == platform::LookupEnd::kStopped) return Failure::stop();
  // Past the deadline, now or before in the run, or no thread to ask on.
  if (!found.answer) return lookupFailed(domain);
  if (found.answer->error) std::rethrow_exception(found.answer->error);  // out of memory
  return std::move(found.answer->hosts);
}

}  // namespace envoi::delivery
