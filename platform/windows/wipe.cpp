// Wiping on Windows.
#include "platform/wipe.hpp"

#include <windows.h>

namespace envoi::platform {

void secureZero(void* data, std::size_t size) noexcept { SecureZeroMemory(data, size); }

}  // namespace envoi::platform
