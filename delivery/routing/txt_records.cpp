// A TXT query on a thread of its own, waited for in short slices until a
// stop or its deadline.
#include "delivery/routing/txt_records.hpp"

#include <utility>

#include "platform/dns_wait.hpp"
#include "platform/txt_query.hpp"

namespace envoi::delivery {

Result<std::vector<std::string>> txtRecords(const std::string& name, const StopFlag* stop) {
  const auto query = [name, stop] { return platform::queryTxtRecords(name, stop); };
  auto found = platform::waitForDnsLookup(platform::DnsLookup::kTxt, name, query, stop);
  if (found.end == platform::LookupEnd::kStopped) return Failure::stop();
  // The deadline or no thread: no answer.
  auto& answer = found.answer;
  if (answer && *answer && !(*answer)->noRecords) return std::move((*answer)->records);
  if (answer && *answer) return Failure{"no TXT record for " + name, {}};
  return Failure{"TXT lookup failed for " + name, {}};
}

}  // namespace envoi::delivery
