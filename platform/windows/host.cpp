// The machine's facts on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <ctime>

#include "platform/host.hpp"

namespace envoi::platform {

std::string hostName() {
  char buffer[256] = {};
  DWORD size = sizeof buffer;
  if (!GetComputerNameExA(ComputerNameDnsFullyQualified, buffer, &size)) return {};
  return std::string(buffer, size);
}

std::size_t randomBytes(char* data, std::size_t size) noexcept {
  if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;
  const NTSTATUS status =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(data), static_cast<ULONG>(size),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return status >= 0 ? size : 0;
}

std::tm localTime(std::time_t when, long& utcOffset) noexcept {
  std::tm local{};
  if (localtime_s(&local, &when) != 0) {
    utcOffset = 0;
    return local;
  }
  // The local fields read as if they were UTC, less the moment itself.
  std::tm asUtc = local;
  const std::time_t shifted = _mkgmtime(&asUtc);
  utcOffset = shifted == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(shifted - when);
  return local;
}

}  // namespace envoi::platform
