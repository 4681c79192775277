// One TXT query to the system's resolver, its answer given as plain texts.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"
#include "platform/stop_flag.hpp"

namespace envoi::platform {

// What the resolver answered.
struct TxtAnswer {
  // The name exists but has no TXT record; `records` stays empty. An answer
  // whose records are of other types only (an alias) is no such answer.
  bool noRecords = false;
  // Each TXT record of the answer section, its character-strings joined, in
  // the answer's order (records of other types, e.g. a CNAME the resolver
  // followed, are left out).
  std::vector<std::string> records;
};

// Asks the system's resolver for the TXT records of `name` (ASCII, class IN)
// and waits for its answer, however long its configuration lets it take:
// on Linux res_nquery, configured by /etc/resolv.conf, its tries made one
// by one so that once `*stop` (when given) is not zero no further try
// starts; on Windows DnsQuery_A, one call that hears no stop. glibc reads a
// reply over TCP (after one cut short over UDP) without any time limit, and
// nothing ends a DnsQuery_A call from outside, so a caller runs this on a
// thread of its own, with a deadline (waitForDnsLookup).
// Whatever the resolver handed over is released before this returns. A
// failure for no such name, a server failure or refusal, no answer, or an
// unreadable one.
Result<TxtAnswer> queryTxtRecords(const std::string& name, const StopFlag* stop);

}  // namespace envoi::platform
