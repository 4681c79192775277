// Wiping on Linux: glibc's explicit_bzero and malloc_usable_size.
#include "platform/wipe.hpp"

#include <malloc.h>
#include <string.h>

namespace envoi::platform {

void secureZero(void* data, std::size_t size) noexcept { explicit_bzero(data, size); }

std::size_t usableSize(void* block) noexcept { return malloc_usable_size(block); }

}  // namespace envoi::platform
