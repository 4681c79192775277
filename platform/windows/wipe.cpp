// Wiping on Windows: SecureZeroMemory, and the C runtime's _msize.
#include "platform/wipe.hpp"

#include <malloc.h>
#include <windows.h>

namespace envoi::platform {

void secureZero(void* data, std::size_t size) noexcept { SecureZeroMemory(data, size); }

std::size_t usableSize(void* block) noexcept { return _msize(block); }

}  // namespace envoi::platform
