// The resolver's name servers and the root anchor's file on Linux.
#include "platform/name_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

#include "platform/linux/dns_query.hpp"

namespace envoi::platform {
namespace {

std::string withPort(std::string address, in_port_t port) {
  if (ntohs(port) != 53) address += "@" + std::to_string(ntohs(port));
  return address;
}

std::string ipv4Text(const sockaddr_in& server) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &server.sin_addr, text, sizeof text) == nullptr) return {};
  return withPort(text, server.sin_port);
}

std::string ipv6Text(const sockaddr_in6& server) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &server.sin6_addr, text, sizeof text) == nullptr) return {};
  std::string address = text;
  // The scope (a link-local server's interface) by its number.
  if (server.sin6_scope_id != 0) address += "%" + std::to_string(server.sin6_scope_id);
  return withPort(std::move(address), server.sin6_port);
}

}  // namespace

Result<std::vector<std::string>> systemNameServers() {
  const Resolver state = openResolver();
  if (!state) return Failure{"the resolver's configuration cannot be read", ""};
  std::vector<std::string> servers;
  for (int i = 0; i < state->nscount && i < MAXNS; ++i) {
    // glibc keeps an IPv6 server beside the IPv4 list, in the same place.
    const sockaddr_in6* six = state->_u._ext.nsaddrs[i];
    std::string text;
    if (six != nullptr && six->sin6_family == AF_INET6)
      text = ipv6Text(*six);
    else if (state->nsaddr_list[i].sin_family == AF_INET)
      text = ipv4Text(state->nsaddr_list[i]);
    if (!text.empty() && std::find(servers.begin(), servers.end(), text) == servers.end())
      servers.push_back(std::move(text));
  }
  if (servers.empty()) return Failure{"the resolver's configuration names no name server", ""};
  return servers;
}

std::string rootAnchorFile() { return "/usr/share/dns/root.key"; }

}  // namespace envoi::platform
