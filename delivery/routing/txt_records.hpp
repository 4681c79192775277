// The TXT records of a name, looked up so that a stop request is heard
// while the system's resolver waits.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

// The TXT records of `name` (ASCII), each one's character-strings joined, in
// the answer's order (platform::queryTxtRecords; empty when the answer held
// none), by one query to the system's resolver on a thread of its own,
// waited for as platform::waitForDnsLookup does. A stop (Failure::stop())
// when `*stop` (when given) turned non-zero while the resolver was still
// busy; "no TXT record for NAME" when the name has none; else "TXT lookup
// failed for NAME": the name does not exist, the query failed, no answer
// came within the deadline (now, or before in the run) or no thread could
// run it. No detail.
Result<std::vector<std::string>> txtRecords(const std::string& name, const StopFlag* stop);

}  // namespace envoi::delivery
