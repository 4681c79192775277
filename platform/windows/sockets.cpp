// Sockets on Windows.
#include "platform/sockets.hpp"

#include "platform/socket_api.hpp"

namespace envoi::platform {

// Winsock serves no socket or name call before WSAStartup. curl_global_init
// starts it for libcurl, but the resolver here does not lean on that: it
// starts Winsock itself, at its first call. WSAStartup counts its callers,
// so the two starts do not disturb each other; this one is never undone and
// ends with the process.
void startSockets() noexcept {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static_cast<void>(started);
}

void shutdownSocket(curl_socket_t socket) noexcept { ::shutdown(socket, SD_BOTH); }

bool closeSocket(curl_socket_t socket) noexcept { return ::closesocket(socket) == 0; }

}  // namespace envoi::platform
