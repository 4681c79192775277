// Address lookups on a thread of their own, waited for in short slices.
#include "delivery/host_addresses.hpp"

#include <utility>

#include "platform/lookup_wait.hpp"
#include "platform/resolver.hpp"

namespace envoi::delivery {
namespace {

std::optional<std::vector<std::string>> resolve(const std::string& host) {
  std::vector<std::string> addresses = platform::nameAddresses(host);
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

}  // namespace

std::optional<std::vector<std::string>> hostAddresses(const std::string& host,
                                                      const StopFlag* stop) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // An address stands for itself; no resolver is asked.
  if (platform::isNumericAddress(name)) return resolve(name);
  auto found = platform::waitForLookup([name] { return resolve(name); }, stop);
  if (!found) return std::nullopt;  // stopped
  return std::move(*found);
}

}  // namespace envoi::delivery
