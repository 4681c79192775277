// The system's socket and address calls (getaddrinfo, inet_pton,
// inet_ntop, the address structures), whichever headers hold them here.
#pragma once

#include <curl/curl.h>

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

// Shuts both directions of `socket` (a connection libcurl made): the peer
// and libcurl see it end, but the socket stays libcurl's to close.
void shutdownSocket(curl_socket_t socket) noexcept;

}  // namespace envoi::platform
