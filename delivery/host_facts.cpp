// The machine's name, asked for once per run.
#include "delivery/host_facts.hpp"

#include <memory>

#include "delivery/ehlo_name.hpp"
#include "delivery/header_text.hpp"
#include "platform/host.hpp"
#include "platform/lookup_wait.hpp"
#include "platform/sockets.hpp"

namespace envoi::delivery {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// What the resolver says of this machine's name: its canonical name and an
// address literal of its first IPv4 address.
struct NameFacts {
  std::string canonical;
  std::string literal = "[127.0.0.1]";
};

NameFacts nameFacts(const std::string& host) {
  NameFacts facts;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return facts;
  const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
  if (list->ai_canonname != nullptr) facts.canonical = list->ai_canonname;
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  if (list->ai_family == AF_INET &&
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
    facts.literal = std::string("[") + text + "]";
  return facts;
}

}  // namespace

HostFacts localHostFacts(const std::string& sender, const StopFlag* stop) {
  const std::string host = platform::hostName();
  const NameFacts facts =
      platform::waitForLookup([host] { return nameFacts(host); }, stop).value_or(NameFacts{});
  return {chooseEhloName(facts.canonical, sender, facts.literal), messageIdDomain(sender, host)};
}

}  // namespace envoi::delivery
