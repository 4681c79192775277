// The network addresses of a server name, looked up so that a stop request
// is heard while the system's resolver waits.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

// The numeric addresses of `host` ("192.0.2.1", "2001:db8::1", without
// brackets), in the order the system's resolver gives them (/etc/hosts and
// DNS, sorted by its address selection rules), each once. An IPv6 address
// in brackets ("[::1]") and a dotted IPv4 address stand for themselves.
// When the name has no address, the lookup failed or gave no answer within
// its deadline (platform::waitForDnsLookup: now, or before in the run, when
// no lookup is made), or found no thread to run on: libcurl's text for
// CURLE_COULDNT_RESOLVE_HOST, with the detail "Could not resolve host: "
// and `host`. A stop (Failure::stop) when `*stop` (if given) turned non-zero
// while the resolver was still busy: the wait then ends within a tenth of a
// second and the lookup is left to finish on its own, as after the deadline.
Result<std::vector<std::string>> hostAddresses(const std::string& host, const StopFlag* stop);

}  // namespace envoi::delivery
