// What a run learns about the machine it runs on, once: the name it greets
// servers with and the domain its Message-IDs end in.
#pragma once

#include <string>

#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

struct HostFacts {
  std::string ehloName;         // as chooseEhloName picks it
  std::string messageIdDomain;  // as messageIdDomain picks it
};

// This machine's facts for mail from `sender`: the canonical name of its
// name (platform::hostName) as the resolver gives it (platform::
// canonicalName, from /etc/hosts and DNS), with the sender's domain and then
// an address literal of the host's first IPv4 address ("[127.0.0.1]" when
// it has none) for the greeting to fall back on; the sender's domain, else
// the host name, for Message-IDs. The name lookup is waited for as
// platform::waitForDnsLookup does: once `*stop` (when given) is not zero, or
// its deadline passed, the sender's domain and the literal stand in, as
// when the lookup finds nothing.
HostFacts localHostFacts(const std::string& sender, const StopFlag* stop = nullptr);

}  // namespace envoi::delivery
