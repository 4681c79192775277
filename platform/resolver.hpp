// What the system's resolver (/etc/hosts and DNS, by its own configuration)
// says of a name: its addresses, and the canonical name of the machine.
// Every call waits for the resolver as long as it takes, which may be for
// good (see dns_wait.hpp); a caller runs it through waitForDnsLookup, which
// hears a stop and keeps a deadline.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"

namespace envoi::platform {

// Whether `text` is an IPv4 address in dotted form or an IPv6 address (no
// brackets), as the system's own parser (inet_pton) reads numeric
// addresses: the one reading that decides whether the resolver is asked at
// all. The text rules of base/address_text.hpp (isDottedQuad, which glibc's
// reading of IPv4 matches, and isNumericHostName) are the same on every
// system; this one follows the system wherever it differs.
bool isNumericAddress(const std::string& text);

// The numeric addresses of `name` ("192.0.2.1", "2001:db8::1"), IPv4 and
// IPv6, in the order the resolver gives them (sorted by its address
// selection rules), each once; empty when it has none. A failure, with the
// resolver's text, when the lookup failed. A numeric address gives itself.
Result<std::vector<std::string>> nameAddresses(const std::string& name);

// What the resolver says of the machine name `host` (as hostName gives it).
struct CanonicalName {
  std::string name;       // its canonical name; empty when it has none
  std::string firstIpv4;  // its first IPv4 address, numeric; empty when none
};
CanonicalName canonicalName(const std::string& host);

}  // namespace envoi::platform
