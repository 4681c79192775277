// The machine's facts on Linux.
#include "platform/host.hpp"

#include <sys/random.h>
#include <unistd.h>

namespace envoi::platform {

std::string hostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::size_t randomBytes(char* data, std::size_t size) noexcept {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(data + got, size - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::tm localTime(std::time_t when, long& utcOffset) noexcept {
  std::tm local{};
  localtime_r(&when, &local);
  utcOffset = local.tm_gmtoff;
  return local;
}

}  // namespace envoi::platform
