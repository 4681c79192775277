// Inside platform/ only: the system's socket and address calls (getaddrinfo,
// inet_pton, inet_ntop, the address structures), and the start of the socket
// library they need. Which headers hold the calls is each system's own
// socket_headers.hpp (platform/linux/, platform/windows/), the one CMake puts
// on the platform's include path.
#pragma once

#include "socket_headers.hpp"

namespace envoi::platform {

// Makes the socket and address calls usable in this process, once; later
// calls do nothing. Nothing to do on Linux; Winsock on Windows.
void startSockets() noexcept;

}  // namespace envoi::platform
