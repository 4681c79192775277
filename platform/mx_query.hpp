// One MX query to the system's resolver, its answer given as plain records.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"
#include "platform/stop_flag.hpp"

namespace envoi::platform {

// A record of an answer section that an MX lookup reads.
struct DnsRecord {
  enum class Type {
    kMx,     // `preference` and `target`: the exchanger
    kAlias,  // a CNAME; `target`: the name it stands for
  };
  Type type = Type::kMx;
  std::string owner;  // in presentation form: dots, escapes as \DDD or \X
  unsigned preference = 0;
  std::string target;  // the root is ""
};

// What the resolver answered.
struct MxAnswer {
  // The name exists but has no MX record; `question` and `records` stay empty.
  bool noRecords = false;
  std::string question;  // the name the answer is about, in presentation form
  // The MX and alias records of the answer section, in the answer's order.
  // Records of other types and sections are left out.
  std::vector<DnsRecord> records;
};

// Asks the system's resolver for the MX records of `name` (ASCII, class IN)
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
Result<MxAnswer> queryMailExchangers(const std::string& name, const StopFlag* stop);

}  // namespace envoi::platform
