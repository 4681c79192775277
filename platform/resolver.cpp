// The one reader of getaddrinfo's answers, on every system.
#include "platform/resolver.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/socket_api.hpp"

namespace envoi::platform {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// The numeric form of the address of `entry`; empty for another family.
std::string numericAddress(const addrinfo& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (entry.ai_family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr;
  else if (entry.ai_family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr;
  if (raw == nullptr || inet_ntop(entry.ai_family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

struct Answer {
  std::string canonical;               // asked for with AI_CANONNAME only
  std::vector<std::string> addresses;  // in the resolver's order, each once
};

// getaddrinfo's answer for `name` under `hints`, or why there is none.
Result<Answer> lookUp(const std::string& name, const addrinfo& hints) {
  startSockets();
  Answer answer;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0)
    return Failure{gai_strerror(error), ""};
  const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
  if (list->ai_canonname != nullptr) answer.canonical = list->ai_canonname;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    std::string text = numericAddress(*entry);
    if (!text.empty() &&
        std::find(answer.addresses.begin(), answer.addresses.end(), text) == answer.addresses.end())
      answer.addresses.push_back(std::move(text));
  }
  return answer;
}

}  // namespace

bool isNumericAddress(const std::string& text) {
  startSockets();
  unsigned char raw[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), raw) == 1 || inet_pton(AF_INET6, text.c_str(), raw) == 1;
}

Result<std::vector<std::string>> nameAddresses(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  Result<Answer> answer = lookUp(name, hints);
  if (!answer) return answer.failure();
  return std::move(answer->addresses);
}

CanonicalName canonicalName(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  Result<Answer> answer = lookUp(host, hints);
  if (!answer) return {};
  CanonicalName found{std::move(answer->canonical), {}};
  if (!answer->addresses.empty()) found.firstIpv4 = std::move(answer->addresses.front());
  return found;
}

}  // namespace envoi::platform
