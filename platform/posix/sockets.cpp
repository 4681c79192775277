// Sockets on Linux.
#include "platform/sockets.hpp"

#include "platform/socket_api.hpp"

namespace envoi::platform {

void startSockets() noexcept {}

void shutdownSocket(curl_socket_t socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace envoi::platform
