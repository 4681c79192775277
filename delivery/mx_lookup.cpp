// Mail-exchanger lookup over the system's resolver; the answer is read apart
// from the query so that it can be checked on bytes alone.
#include "delivery/mx_lookup.hpp"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "delivery/address_rules.hpp"

namespace envoi::delivery {
namespace {

std::runtime_error lookupFailed(const std::string& domain) {
  return std::runtime_error("DNS MX lookup failed for: " + domain);
}

std::runtime_error noMailExchanger(const std::string& domain) {
  return std::runtime_error("No MX record found for: " + domain);
}

// The resolver's state record (res_state is a pointer to it).
using ResolverState = std::remove_pointer_t<res_state>;

// res_nclose may only follow a successful res_ninit, so only an initialised
// state is ever put in this owner.
struct ResolverClose {
  void operator()(ResolverState* state) const noexcept {
    res_nclose(state);
    delete state;
  }
};
using Resolver = std::unique_ptr<ResolverState, ResolverClose>;

// One MX record of the answer: its owner, preference and exchange name.
struct Exchanger {
  unsigned preference;
  std::string owner;
  std::string host;
};

// One alias (CNAME) record of the answer.
struct Alias {
  std::string owner;
  std::string target;
};

unsigned char foldCase(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// True when the two names in presentation form stand for the same domain
// name: label by label, ASCII case ignored, escapes and a trailing dot
// aside. A text that is no domain name matches nothing.
bool sameName(const char* a, const char* b) {
  unsigned char wireA[NS_MAXCDNAME];
  unsigned char wireB[NS_MAXCDNAME];
  if (ns_name_pton(a, wireA, sizeof wireA) < 0 || ns_name_pton(b, wireB, sizeof wireB) < 0)
    return false;
  std::size_t i = 0;
  while (wireA[i] != 0) {
    if (wireB[i] != wireA[i]) return false;
    const std::size_t labelEnd = i + 1 + wireA[i];
    for (++i; i < labelEnd; ++i)
      if (foldCase(wireA[i]) != foldCase(wireB[i])) return false;
  }
  return wireB[i] == 0;
}

// A resolver state read from /etc/resolv.conf, or null when it cannot be set up.
Resolver openResolver() {
  // Value-initialised: res_ninit wants a zeroed state.
  auto state = std::make_unique<ResolverState>();
  if (res_ninit(state.get()) != 0) return nullptr;
  return Resolver(state.release());
}

// The MX and alias records of the answer section, in order.
struct AnswerRecords {
  std::vector<Exchanger> exchangers;
  std::vector<Alias> aliases;
};

AnswerRecords readAnswerRecords(ns_msg& message, const std::string& domain) {
  AnswerRecords records;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) throw lookupFailed(domain);
    const unsigned char* data = ns_rr_rdata(record);
    const int dataLength = ns_rr_rdlen(record);
    char target[NS_MAXDNAME];
    if (ns_rr_type(record) == ns_t_mx) {
      // A 16-bit preference, then the exchange name, which must end inside
      // the record.
      if (dataLength < NS_INT16SZ + 1) throw lookupFailed(domain);
      const int used = dn_expand(ns_msg_base(message), ns_msg_end(message), data + NS_INT16SZ,
                                 target, sizeof target);
      if (used < 0 || used > dataLength - NS_INT16SZ) throw lookupFailed(domain);
      records.exchangers.push_back({ns_get16(data), ns_rr_name(record), target});
    } else if (ns_rr_type(record) == ns_t_cname) {
      // The alias's target is the record's whole data.
      const int used =
          dn_expand(ns_msg_base(message), ns_msg_end(message), data, target, sizeof target);
      if (used < 0 || used != dataLength) throw lookupFailed(domain);
      records.aliases.push_back({ns_rr_name(record), target});
    }
  }
  return records;
}

// Where the alias chain that starts at `name` ends within the answer. A
// chain that runs in a circle stops after one step per alias.
std::string aliasChainEnd(std::string name, const std::vector<Alias>& aliases) {
  for (std::size_t step = 0; step < aliases.size(); ++step) {
    const auto next = std::find_if(aliases.begin(), aliases.end(), [&](const Alias& alias) {
      return sameName(alias.owner.c_str(), name.c_str());
    });
    if (next == aliases.end()) break;
    name = next->target;
  }
  return name;
}

// The exchangers' names that can be used, each once, in the given order.
std::vector<std::string> usableHosts(const std::vector<Exchanger>& exchangers) {
  std::vector<std::string> hosts;
  for (const Exchanger& exchanger : exchangers) {
    // Each name becomes part of a server URL: anything but a plain host name
    // (a "/", ":" or escaped byte from a hostile answer) could redirect it,
    // and a name of numbers would be taken for an address. dn_expand never
    // gives an empty label, so the dots already stand where a host name has
    // them and only the bytes can be wrong.
    if (!isPlainHostName(exchanger.host) || isNumericHostName(exchanger.host)) continue;
    const bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
      return strcasecmp(host.c_str(), exchanger.host.c_str()) == 0;
    });
    if (!listed) hosts.push_back(exchanger.host);
  }
  return hosts;
}

}  // namespace

std::string mailDomain(const std::string& address) {
  std::optional<std::string> domain = addressDomain(address);
  if (!domain) throw std::runtime_error(invalidAddressText(address));
  return std::move(*domain);
}

std::vector<std::string> chooseMailExchangers(const unsigned char* answer, std::size_t length,
                                              const std::string& name, const std::string& domain) {
  if (answer == nullptr || length > static_cast<std::size_t>(INT_MAX)) throw lookupFailed(domain);
  ns_msg message;
  if (ns_initparse(answer, static_cast<int>(length), &message) < 0) throw lookupFailed(domain);
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) throw lookupFailed(domain);

  // The answer must be to the question that was asked: records about other
  // names prove nothing about this one.
  ns_rr question;
  if (ns_msg_count(message, ns_s_qd) != 1 || ns_parserr(&message, ns_s_qd, 0, &question) < 0 ||
      ns_rr_type(question) != ns_t_mx || ns_rr_class(question) != ns_c_in ||
      !sameName(ns_rr_name(question), name.c_str()))
    throw lookupFailed(domain);

  AnswerRecords records = readAnswerRecords(message, domain);
  const std::string chainEnd = aliasChainEnd(ns_rr_name(question), records.aliases);
  std::vector<Exchanger> counted;
  for (Exchanger& exchanger : records.exchangers) {
    if (sameName(exchanger.owner.c_str(), name.c_str()) ||
        sameName(exchanger.owner.c_str(), chainEnd.c_str()))
      counted.push_back(std::move(exchanger));
  }
  std::stable_sort(counted.begin(), counted.end(), [](const Exchanger& a, const Exchanger& b) {
    return a.preference < b.preference;
  });
  // The root as the best exchange (a null MX) expands to "": the domain
  // takes no mail.
  if (counted.empty() || counted.front().host.empty()) throw noMailExchanger(domain);
  std::vector<std::string> hosts = usableHosts(counted);
  if (hosts.empty()) throw lookupFailed(domain);
  return hosts;
}

std::vector<std::string> lookupMailExchangers(const std::string& address,
                                              const volatile std::sig_atomic_t* stop) {
  const std::string domain = mailDomain(address);
  if (domain.empty()) throw lookupFailed(domain);
  const std::optional<std::string> name = asciiDomain(domain);
  if (!name) throw lookupFailed(domain);

  const Resolver resolver = openResolver();
  if (!resolver) throw lookupFailed(domain);

  // The largest message DNS can carry, so that no answer is cut short here.
  std::vector<unsigned char> answer(NS_MAXMSG);
  // The resolver's tries one at a time, so that a stop is heard between them.
  const int tries = std::max(resolver->retry, 1);
  resolver->retry = 1;
  int length = -1;
  for (int round = 0; round < tries && length < 0; ++round) {
    if (round > 0 && (resolver->res_h_errno != TRY_AGAIN || stopRequested(stop))) break;
    length = res_nquery(resolver.get(), name->c_str(), ns_c_in, ns_t_mx, answer.data(),
                        static_cast<int>(answer.size()));
  }
  if (length < 0) {
    // NO_DATA: the name exists but has no MX record. Every other outcome
    // (no such name, server failure or refusal, no answer) is a failed lookup.
    if (resolver->res_h_errno == NO_DATA) throw noMailExchanger(domain);
    throw lookupFailed(domain);
  }
  return chooseMailExchangers(
      answer.data(), std::min(static_cast<std::size_t>(length), answer.size()), *name, domain);
}

}  // namespace envoi::delivery
