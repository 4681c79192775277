// Overwriting memory that held a secret, in a way the compiler keeps.
#pragma once

#include <cstddef>

namespace envoi::platform {

// Sets the `size` bytes at `data` to zero; never optimised away.
void secureZero(void* data, std::size_t size) noexcept;

}  // namespace envoi::platform
