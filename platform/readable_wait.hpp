// Waiting for a library's channel of results without spinning: the DNSSEC
// validator's thread hands its answers over through one.
#pragma once

#include <chrono>

namespace envoi::platform {

// Returns once `descriptor` can be read, after at most `timeout`, or sooner
// (a signal). Where the system cannot wait on the kind of descriptor a
// library hands out there (Windows), it sleeps a short slice instead (at
// most 5 ms), so the caller looks again soon.
void awaitReadable(int descriptor, std::chrono::milliseconds timeout);

}  // namespace envoi::platform
