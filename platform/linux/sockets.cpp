// Sockets on Linux.
#include "platform/sockets.hpp"

#include <unistd.h>

#include "platform/socket_api.hpp"

namespace envoi::platform {

void startSockets() noexcept {}

void shutdownSocket(curl_socket_t socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

bool closeSocket(curl_socket_t socket) noexcept { return ::close(socket) == 0; }

}  // namespace envoi::platform
