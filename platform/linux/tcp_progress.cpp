// A TCP connection's progress on Linux: TCP_INFO's count of acknowledged
// bytes and the size of the send queue.
#include "platform/tcp_progress.hpp"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace envoi::platform {

std::optional<SendProgress> sendProgress(curl_socket_t socket) noexcept {
  if (socket == CURL_SOCKET_BAD) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // Kernels before 4.1 fill in a shorter record, without the count.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  int queued = 0;  // written and not yet acknowledged
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return SendProgress{info.tcpi_bytes_acked, static_cast<std::uint64_t>(queued)};
}

}  // namespace envoi::platform
