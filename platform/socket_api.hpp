// Inside platform/ only: the system's socket and address calls (getaddrinfo,
// inet_pton, inet_ntop, the address structures), whichever headers hold
// them here, and the start of the socket library they need.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace envoi::platform {

// Makes the socket and address calls usable in this process, once; later
// calls do nothing. Nothing to do on Linux; Winsock on Windows.
void startSockets() noexcept;

}  // namespace envoi::platform
