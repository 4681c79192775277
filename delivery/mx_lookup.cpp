// Mail-exchanger lookup over the system's resolver; the answer is read apart
// from the query so that it can be checked on bytes alone.
#include "delivery/mx_lookup.hpp"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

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

// A resolver state read from /etc/resolv.conf, or null when it cannot be set up.
Resolver openResolver() {
  // Value-initialised: res_ninit wants a zeroed state.
  auto state = std::make_unique<ResolverState>();
  if (res_ninit(state.get()) != 0) return nullptr;
  return Resolver(state.release());
}

}  // namespace

std::string mailDomain(const std::string& address) {
  std::optional<std::string> domain = addressDomain(address, DomainStart::AfterFirstAt);
  // An address with a control byte is never sent anywhere, so it costs no query either.
  if (!domain || hasControlBytes(address)) throw std::runtime_error(invalidAddressText(address));
  return std::move(*domain);
}

std::string chooseMailExchanger(const unsigned char* answer, std::size_t length,
                                const std::string& domain) {
  if (answer == nullptr || length > static_cast<std::size_t>(INT_MAX)) throw lookupFailed(domain);
  ns_msg message;
  if (ns_initparse(answer, static_cast<int>(length), &message) < 0) throw lookupFailed(domain);
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) throw lookupFailed(domain);

  bool found = false;
  unsigned best = 0;
  std::string chosen;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) throw lookupFailed(domain);
    if (ns_rr_type(record) != ns_t_mx) continue;

    // MX data: a 16-bit preference, then the exchange name, which must end
    // inside the record.
    const unsigned char* data = ns_rr_rdata(record);
    const int dataLength = ns_rr_rdlen(record);
    if (dataLength < NS_INT16SZ + 1) throw lookupFailed(domain);
    const unsigned preference = ns_get16(data);
    char name[NS_MAXDNAME];
    const int used =
        dn_expand(ns_msg_base(message), ns_msg_end(message), data + NS_INT16SZ, name, sizeof name);
    if (used < 0 || used > dataLength - NS_INT16SZ) throw lookupFailed(domain);

    if (!found || preference < best) {
      found = true;
      best = preference;
      chosen = name;
    }
  }
  // The root as exchange (a null MX) expands to "": the domain takes no mail.
  if (chosen.empty()) throw noMailExchanger(domain);
  // The name becomes part of the server URL: anything but a plain host name
  // (a "/", ":" or escaped byte from a hostile answer) could redirect it.
  // dn_expand never gives an empty label, so the dots already stand where a
  // host name has them and only the bytes can be wrong.
  if (!isPlainHostName(chosen)) throw lookupFailed(domain);
  return chosen;
}

std::string lookupMailExchanger(const std::string& address) {
  const std::string domain = mailDomain(address);
  if (domain.empty()) throw lookupFailed(domain);

  const Resolver resolver = openResolver();
  if (!resolver) throw lookupFailed(domain);

  // The largest message DNS can carry, so that no answer is cut short here.
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int length = res_nquery(resolver.get(), domain.c_str(), ns_c_in, ns_t_mx, answer.data(),
                                static_cast<int>(answer.size()));
  if (length < 0) {
    // NO_DATA: the name exists but has no MX record. Every other outcome
    // (no such name, server failure or refusal, no answer) is a failed lookup.
    if (resolver->res_h_errno == NO_DATA) throw noMailExchanger(domain);
    throw lookupFailed(domain);
  }
  return chooseMailExchanger(answer.data(),
                             std::min(static_cast<std::size_t>(length), answer.size()), domain);
}

}  // namespace envoi::delivery
