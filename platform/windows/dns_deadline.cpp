// The deadline of a lookup on Windows: fixed, as the DNS client's settings
// are its own.
#include <chrono>

#include "platform/dns_wait.hpp"

namespace envoi::platform {

std::chrono::milliseconds dnsLookupDeadline() { return std::chrono::seconds(30); }

}  // namespace envoi::platform
