// The TXT records of a name, looked up so that a stop request is heard
// while the system's resolver waits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

// The TXT records of `name` (ASCII), each one's character-strings joined, in
// the answer's order (platform::queryTxtRecords; empty when the answer held
// none), by one query to the system's resolver on a thread of its own,
// waited for as platform::waitForDnsLookup does. None when the name has no
// TXT record or does not exist, the query failed, no answer came within the
// deadline (now, or before in the run), no thread could run it, or `*stop`
// (when given) turned non-zero while the resolver was still busy.
std::optional<std::vector<std::string>> txtRecords(const std::string& name, const StopFlag* stop);

}  // namespace envoi::delivery
