// Overwriting memory that held a secret, in a way the compiler keeps, and
// the size of a heap block, so that a block can be wiped whole.
#pragma once

#include <cstddef>

namespace envoi::platform {

// Sets the `size` bytes at `data` to zero; never optimised away.
void secureZero(void* data, std::size_t size) noexcept;

// The bytes that the C library's allocator set aside for `block` (from
// malloc, calloc or realloc, not yet freed; never null): at least what was
// asked for, and all of it writable. malloc_usable_size on Linux, _msize on
// Windows.
std::size_t usableSize(void* block) noexcept;

}  // namespace envoi::platform
