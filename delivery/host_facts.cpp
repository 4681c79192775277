// The machine's name, asked for once per run.
#include "delivery/host_facts.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "delivery/ehlo_name.hpp"
#include "delivery/header_text.hpp"

namespace envoi::delivery {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// The greeting name for `host` (this machine's name) and mail from `sender`.
std::string ehloNameOf(const char* host, const std::string& sender) {
  std::string canonical;
  std::string literal = "[127.0.0.1]";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (host[0] != '\0' && getaddrinfo(host, nullptr, &hints, &found) == 0) {
    const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    if (list->ai_canonname != nullptr) canonical = list->ai_canonname;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    if (list->ai_family == AF_INET &&
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
      literal = std::string("[") + text + "]";
  }
  return chooseEhloName(canonical, sender, literal);
}

}  // namespace

HostFacts localHostFacts(const std::string& sender) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return {ehloNameOf(host, sender), messageIdDomain(sender, host)};
}

}  // namespace envoi::delivery
