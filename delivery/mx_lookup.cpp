// Mail-exchanger lookup: the query is the system resolver's, the choice
// among the records it gives is made here, alike on every system.
#include "delivery/mx_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "delivery/address_rules.hpp"

namespace envoi::delivery {
namespace {

using platform::DnsRecord;
using platform::MxAnswer;

std::runtime_error lookupFailed(const std::string& domain) {
  return std::runtime_error("DNS MX lookup failed for: " + domain);
}

std::runtime_error noMailExchanger(const std::string& domain) {
  return std::runtime_error("No MX record found for: " + domain);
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
      if (std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (i + 2 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isdigit(static_cast<unsigned char>(text[i + 2])))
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

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the two names in presentation form stand for the same domain
// name: label by label, ASCII case ignored, escapes and a trailing dot
// aside. A text that is no domain name matches nothing.
bool sameName(const std::string& a, const std::string& b) {
  const auto labelsA = nameLabels(a);
  const auto labelsB = nameLabels(b);
  if (!labelsA || !labelsB || labelsA->size() != labelsB->size()) return false;
  for (std::size_t i = 0; i < labelsA->size(); ++i) {
    const std::string& x = (*labelsA)[i];
    const std::string& y = (*labelsB)[i];
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (foldCase(x[k]) != foldCase(y[k])) return false;
  }
  return true;
}

// Where the alias chain that starts at `name` ends within the answer. A
// chain that runs in a circle stops after one step per alias.
std::string aliasChainEnd(std::string name, const std::vector<DnsRecord>& records) {
  for (std::size_t step = 0; step < records.size(); ++step) {
    const auto next = std::find_if(records.begin(), records.end(), [&](const DnsRecord& record) {
      return record.type == DnsRecord::Type::kAlias && sameName(record.owner, name);
    });
    if (next == records.end()) break;
    name = next->target;
  }
  return name;
}

// The exchangers' names that can be used, each once, in the given order.
std::vector<std::string> usableHosts(const std::vector<const DnsRecord*>& exchangers) {
  std::vector<std::string> hosts;
  for (const DnsRecord* exchanger : exchangers) {
    // Each name becomes part of a server URL: anything but a plain host name
    // (a "/", ":" or escaped byte from a hostile answer) could redirect it,
    // and a name of numbers would be taken for an address. The resolver never
    // gives an empty label, so the dots already stand where a host name has
    // them and only the bytes can be wrong.
    if (!isPlainHostName(exchanger->target) || isNumericHostName(exchanger->target)) continue;
    const bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
      return sameName(host, exchanger->target);
    });
    if (!listed) hosts.push_back(exchanger->target);
  }
  return hosts;
}

}  // namespace

std::string mailDomain(const std::string& address) {
  std::optional<std::string> domain = addressDomain(address);
  if (!domain) throw std::runtime_error(invalidAddressText(address));
  return std::move(*domain);
}

std::vector<std::string> chooseExchangers(const MxAnswer& answer, const std::string& name,
                                          const std::string& domain) {
  if (answer.status == MxAnswer::Status::kNoRecords) throw noMailExchanger(domain);
  // The answer must be to the question that was asked: records about other
  // names prove nothing about this one.
  if (answer.status != MxAnswer::Status::kAnswered || !sameName(answer.question, name))
    throw lookupFailed(domain);
  const std::string chainEnd = aliasChainEnd(answer.question, answer.records);
  std::vector<const DnsRecord*> counted;
  for (const DnsRecord& record : answer.records) {
    if (record.type == DnsRecord::Type::kMx &&
        (sameName(record.owner, name) || sameName(record.owner, chainEnd)))
      counted.push_back(&record);
  }
  std::stable_sort(counted.begin(), counted.end(), [](const DnsRecord* a, const DnsRecord* b) {
    return a->preference < b->preference;
  });
  // The root as the best exchange (a null MX): the domain takes no mail.
  if (counted.empty() || counted.front()->target.empty() || counted.front()->target == ".")
    throw noMailExchanger(domain);
  std::vector<std::string> hosts = usableHosts(counted);
  if (hosts.empty()) throw lookupFailed(domain);
  return hosts;
}

std::vector<std::string> lookupMailExchangers(const std::string& address, const StopFlag* stop) {
  const std::string domain = mailDomain(address);
  if (domain.empty()) throw lookupFailed(domain);
  const std::optional<std::string> name = asciiDomain(domain);
  if (!name) throw lookupFailed(domain);
  return chooseExchangers(platform::queryMailExchangers(*name, stop), *name, domain);
}

}  // namespace envoi::delivery
