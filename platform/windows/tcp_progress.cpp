// A TCP connection's progress on Windows: not counted. Its statistics of
// acknowledged bytes are collected only once an administrator turns them on,
// so they cannot be counted on; the low-speed check counts the bytes handed
// over here.
#include "platform/tcp_progress.hpp"

namespace envoi::platform {

std::optional<SendProgress> sendProgress(curl_socket_t) noexcept { return std::nullopt; }

}  // namespace envoi::platform
