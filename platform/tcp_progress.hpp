// How far a TCP connection got with the bytes written to it: what the peer
// acknowledged, as far as the system keeps count.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>

namespace envoi::platform {

struct SendProgress {
  // Bytes the peer acknowledged on the connection since it began: it holds
  // them, whether or not it has read them yet.
  std::uint64_t acknowledged = 0;
  // Bytes written to the socket that the peer has not acknowledged yet, sent
  // or still queued.
  std::uint64_t unacknowledged = 0;
};

// The progress of `socket` (a connected TCP socket libcurl made), or nothing
// where the system keeps no such count (Windows) or cannot give it now.
std::optional<SendProgress> sendProgress(curl_socket_t socket) noexcept;

}  // namespace envoi::platform
