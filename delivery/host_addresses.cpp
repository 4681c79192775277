// Address lookups on a thread of their own, waited for in short slices.
#include "delivery/host_addresses.hpp"

#include <algorithm>
#include <memory>

#include "platform/lookup_wait.hpp"
#include "platform/sockets.hpp"

namespace envoi::delivery {
namespace {

std::optional<std::vector<std::string>> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET)
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (raw == nullptr || inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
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
  unsigned char raw[sizeof(in6_addr)];
  if (inet_pton(AF_INET, name.c_str(), raw) == 1 || inet_pton(AF_INET6, name.c_str(), raw) == 1)
    return resolve(name);
  auto found = platform::waitForLookup([name] { return resolve(name); }, stop);
  if (!found) return std::nullopt;  // stopped
  return std::move(*found);
}

}  // namespace envoi::delivery
