// Address lookups on a thread of their own, waited for in short slices.
#include "delivery/host_addresses.hpp"

#include <curl/curl.h>

#include <utility>

#include "platform/lookup_wait.hpp"
#include "platform/resolver.hpp"

namespace envoi::delivery {
namespace {

std::vector<std::string> resolve(const std::string& name) { return platform::nameAddresses(name); }

}  // namespace

Result<std::vector<std::string>> hostAddresses(const std::string& host, const StopFlag* stop) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  std::vector<std::string> addresses;
  // An address stands for itself; no resolver is asked.
  if (platform::isNumericAddress(name)) {
    addresses = resolve(name);
  } else {
    auto found = platform::waitForLookup([name] { return resolve(name); }, stop);
    if (!found) return Failure::stop();
    addresses = std::move(*found);
  }
  if (addresses.empty())
    return Failure{curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST),
                   "Could not resolve host: " + host};
  return addresses;
}

}  // namespace envoi::delivery
