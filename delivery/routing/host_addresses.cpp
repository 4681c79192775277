// Address lookups on a thread of their own, waited for in short slices
// until a stop or their deadline.
#include "delivery/routing/host_addresses.hpp"

#include <curl/curl.h>

#include <utility>

#include "base/address_text.hpp"
#include "platform/dns_wait.hpp"
#include "platform/resolver.hpp"

namespace envoi::delivery {
namespace {

// The addresses of `name`; none when the lookup failed.
std::vector<std::string> resolve(const std::string& name) {
  Result<std::vector<std::string>> found = platform::nameAddresses(name);
  if (!found) return {};
  return std::move(*found);
}

}  // namespace

Result<std::vector<std::string>> hostAddresses(const std::string& host, const StopFlag* stop) {
  const std::string name(insideBrackets(host).value_or(host));
  std::vector<std::string> addresses;
  // An address stands for itself; no resolver is asked.
  if (platform::isNumericAddress(name)) {
    addresses = resolve(name);
  } else {
    auto found = platform::waitForDnsLookup(
        platform::DnsLookup::kAddresses, name, [name] { return resolve(name); }, stop);
    if (found.end == platform::LookupEnd::kStopped) return Failure::stop();
    // Past the deadline (now or before in the run), or no thread: no address.
    if (found.answer) addresses = std::move(*found.answer);
  }
  if (addresses.empty())
    return Failure{curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST),
                   "Could not resolve host: " + host};
  return addresses;
}

}  // namespace envoi::delivery
