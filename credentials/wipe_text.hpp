// Overwriting a secret before its memory is given back.
#pragma once

#include <string>

#include "platform/wipe.hpp"

namespace envoi::credentials {

// Overwrites the bytes of `text` with zeros, in a way the compiler keeps, and
// leaves it empty.
inline void wipeText(std::string& text) noexcept {
  platform::secureZero(text.data(), text.size());
  text.clear();
}

}  // namespace envoi::credentials
