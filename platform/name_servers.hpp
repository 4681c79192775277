// What the run's DNSSEC validator starts from: the name servers the system's
// resolver asks, and the root's trust anchor as the system ships it.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"

namespace envoi::platform {

// The numeric addresses of the name servers that the system's resolver
// configuration names, IPv4 and IPv6, in its order, each once; a port other
// than 53 follows as "@PORT", an IPv6 scope as "%SCOPE". On Linux the list
// res_ninit reads (resolv.conf, RES_OPTIONS aside); on Windows the DNS
// servers of the adapters that are up. A failure when there are none.
Result<std::vector<std::string>> systemNameServers();

// The file holding the root zone's trust anchor: /usr/share/dns/root.key
// on Linux (Debian's dns-root-data); on Windows root.key in the folder of
// the program.
std::string rootAnchorFile();

}  // namespace envoi::platform
