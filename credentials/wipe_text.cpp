// Wiping the stack that a run has used.
#include "credentials/wipe_text.hpp"

namespace envoi::credentials {

// Not inlined: its array must lie below the caller's frame.
[[gnu::noinline]] void wipeStack() noexcept {
  char room[kStackWipe];
  platform::secureZero(room, sizeof room);
}

}  // namespace envoi::credentials
