// Wiping on Linux: glibc's explicit_bzero.
#include "platform/wipe.hpp"

#include <string.h>

namespace envoi::platform {

void secureZero(void* data, std::size_t size) noexcept { explicit_bzero(data, size); }

}  // namespace envoi::platform
