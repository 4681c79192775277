// A connection's socket, in neutral terms.
#pragma once

#include <curl/curl.h>

namespace envoi::platform {

// Shuts both directions of `socket` (a connection libcurl made): the peer
// and libcurl see it end, but the socket stays libcurl's to close.
void shutdownSocket(curl_socket_t socket) noexcept;

// Closes `socket`, as libcurl's close callback must; false when the system
// refused.
bool closeSocket(curl_socket_t socket) noexcept;

}  // namespace envoi::platform
