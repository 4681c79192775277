// Sockets on Linux.
#include "platform/sockets.hpp"

namespace envoi::platform {

void shutdownSocket(curl_socket_t socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace envoi::platform
