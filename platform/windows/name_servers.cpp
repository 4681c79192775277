// The system's DNS servers and the root anchor's file on Windows.
#include "platform/socket_api.hpp"
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/name_servers.hpp"

namespace envoi::platform {
namespace {

// The address of `server` as text, with its scope for a link-local IPv6
// one; empty for another family and for the site-local placeholders
// (fec0:0:0:ffff::1 to 3) that Windows lists where no IPv6 server is set.
std::string serverText(const SOCKET_ADDRESS& server) {
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = server.lpSockaddr;
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* four = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &four->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  if (address->sa_family != AF_INET6) return {};
  const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
  const unsigned char* bytes = six->sin6_addr.s6_addr;
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0xc0) return {};
  if (inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text) == nullptr) return {};
  std::string written = text;
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80 && six->sin6_scope_id != 0)
    written += "%" + std::to_string(six->sin6_scope_id);
  return written;
}

// The adapters' table, grown until it fits; empty when it cannot be had.
std::vector<unsigned char> adapterTable() {
  const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> table;
  for (int round = 0; round < 4; ++round) {
    table.assign(size, 0);
    const ULONG status = GetAdaptersAddresses(
        AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(table.data()), &size);
    if (status == ERROR_SUCCESS) return table;
    if (status != ERROR_BUFFER_OVERFLOW) break;
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> systemNameServers() {
  startSockets();
  std::vector<unsigned char> table = adapterTable();
  if (table.empty()) return Failure{"the system's network settings cannot be read", ""};
  std::vector<std::string> servers;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(table.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (const auto* server = adapter->FirstDnsServerAddress; server != nullptr;
         server = server->Next) {
      std::string text = serverText(server->Address);
      if (!text.empty() && std::find(servers.begin(), servers.end(), text) == servers.end())
        servers.push_back(std::move(text));
    }
  }
  if (servers.empty()) return Failure{"the system names no DNS server", ""};
  return servers;
}

std::string rootAnchorFile() {
  // The library opens it with the C runtime's fopen, which takes the ANSI
  // code page's form of the path.
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "root.key";
  std::string folder(path, length);
  const std::size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "root.key" : folder.substr(0, slash + 1) + "root.key";
}

}  // namespace envoi::platform
