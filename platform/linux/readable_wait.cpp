// Waiting for a descriptor to become readable: poll.
#include "platform/readable_wait.hpp"

#include <poll.h>

namespace envoi::platform {

void awaitReadable(int descriptor, std::chrono::milliseconds timeout) {
  pollfd ready{descriptor, POLLIN, 0};
  // Whatever poll says (ready, the time passed, a signal), the caller looks.
  (void)::poll(&ready, 1, static_cast<int>(timeout.count()));
}

}  // namespace envoi::platform
