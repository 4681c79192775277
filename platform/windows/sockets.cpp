// Sockets on Windows.
#include "platform/sockets.hpp"

namespace envoi::platform {

void shutdownSocket(curl_socket_t socket) noexcept { ::shutdown(socket, SD_BOTH); }

}  // namespace envoi::platform
