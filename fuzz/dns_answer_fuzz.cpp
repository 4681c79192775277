// Fuzzes the reader of DNS answers: any bytes give usable host names or one
// of the lookup's own error texts, never a crash; every name it gives is an
// exchanger that an MX record of the asked name (or of an alias target)
// names, and is neither an address in disguise nor listed twice.
#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/address_text.hpp"
#include "delivery/message/address_rules.hpp"
#include "delivery/routing/mx_lookup.hpp"
#include "platform/linux/dns_answer.hpp"

namespace {

const char kName[] = "fuzz.test";

// The outcome as one text: the names joined by ",", or the error's message.
std::string outcome(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const auto chosen =
      envoi::delivery::chooseExchangers(envoi::platform::readMxAnswer(data, size), name, kName);
  if (!chosen) {
    const std::string& text = chosen.failure().error;
    if (text != "DNS MX lookup failed for: fuzz.test" &&
        text != "No MX record found for: fuzz.test")
      __builtin_trap();
    return text;
  }
  std::string joined;
  for (const std::string& host : *chosen) joined += host + ",";
  return joined;
}

bool same(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The exchangers of the answer section's MX records whose owner is kName or
// the target of an alias in the answer: a superset of what may be chosen.
std::vector<std::string> eligibleExchangers(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> owners{kName};
  std::vector<std::pair<std::string, std::string>> records;  // owner, exchange
  ns_msg message;
  if (ns_initparse(data, static_cast<int>(size), &message) < 0) __builtin_trap();
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&message, ns_s_an, i, &rr) < 0) __builtin_trap();
    const int type = ns_rr_type(rr);
    if (type != ns_t_mx && type != ns_t_cname) continue;
    const unsigned char* at = ns_rr_rdata(rr) + (type == ns_t_mx ? NS_INT16SZ : 0);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), at, target, sizeof target) < 0)
      __builtin_trap();
    if (type == ns_t_cname) owners.push_back(target);
    if (type == ns_t_mx) records.emplace_back(ns_rr_name(rr), target);
  }
  std::vector<std::string> exchangers;
  for (const auto& [owner, exchange] : records) {
    for (const std::string& eligible : owners)
      if (same(owner, eligible)) exchangers.push_back(exchange);
  }
  return exchangers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string result = outcome(data, size, kName);
  // Case and a trailing dot do not make another name.
  if (outcome(data, size, "FUZZ.Test.") != result) __builtin_trap();
  if (result.empty() || result.back() != ',') return 0;

  const std::vector<std::string> eligible = eligibleExchangers(data, size);
  std::vector<std::string> hosts;
  for (std::size_t start = 0; start < result.size();) {
    const std::size_t end = result.find(',', start);
    hosts.push_back(result.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& host = hosts[i];
    if (!envoi::delivery::isPlainHostName(host) || envoi::isNumericHostName(host)) __builtin_trap();
    bool named = false;
    for (const std::string& exchange : eligible) named = named || same(exchange, host);
    if (!named) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j)
      if (same(hosts[j], host)) __builtin_trap();
  }
  return 0;
}
