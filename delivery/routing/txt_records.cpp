// A TXT query on a thread of its own, waited for in short slices until a
// stop or its deadline.
#include "delivery/routing/txt_records.hpp"

#include <utility>

#include "platform/dns_wait.hpp"
#include "platform/txt_query.hpp"

namespace envoi::delivery {

std::optional<std::vector<std::string>> txtRecords(const std::string& name, const StopFlag* stop) {
  const auto query = [name, stop] { return platform::queryTxtRecords(name, stop); };
  // A stop, the deadline or no thread: no records.
  auto answer = platform::waitForDnsLookup(platform::DnsLookup::kTxt, name, query, stop).answer;
  if (!answer || !*answer || (*answer)->noRecords) return std::nullopt;
  return std::move((*answer)->records);
}

}  // namespace envoi::delivery
