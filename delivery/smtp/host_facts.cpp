// The machine's name, asked for once per run.
#include "delivery/smtp/host_facts.hpp"

#include "delivery/message/header_text.hpp"
#include "delivery/smtp/ehlo_name.hpp"
#include "platform/dns_wait.hpp"
#include "platform/host.hpp"
#include "platform/resolver.hpp"

namespace envoi::delivery {

HostFacts localHostFacts(const std::string& sender, const StopFlag* stop) {
  const std::string host = platform::hostName();
  const auto lookUp = [host] { return platform::canonicalName(host); };
  // A stop, the deadline or no thread: as a lookup that found nothing.
  const platform::CanonicalName found =
      platform::waitForDnsLookup(platform::DnsLookup::kOwnName, host, lookUp, stop)
          .answer.value_or(platform::CanonicalName{});
  const std::string literal = found.firstIpv4.empty() ? "[127.0.0.1]" : "[" + found.firstIpv4 + "]";
  return {chooseEhloName(found.name, sender, literal), messageIdDomain(sender, host)};
}

}  // namespace envoi::delivery
