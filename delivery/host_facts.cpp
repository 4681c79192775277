// The machine's name, asked for once per run.
#include "delivery/host_facts.hpp"

#include "delivery/ehlo_name.hpp"
#include "delivery/header_text.hpp"
#include "platform/host.hpp"
#include "platform/lookup_wait.hpp"
#include "platform/resolver.hpp"

namespace envoi::delivery {

HostFacts localHostFacts(const std::string& sender, const StopFlag* stop) {
  const std::string host = platform::hostName();
  const platform::CanonicalName found =
      platform::waitForLookup([host] { return platform::canonicalName(host); }, stop)
          .value_or(platform::CanonicalName{});
  const std::string literal = found.firstIpv4.empty() ? "[127.0.0.1]" : "[" + found.firstIpv4 + "]";
  return {chooseEhloName(found.name, sender, literal), messageIdDomain(sender, host)};
}

}  // namespace envoi::delivery
