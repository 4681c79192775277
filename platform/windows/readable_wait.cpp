// The validator's channel on Windows is no socket that WSAPoll would take:
// a short sleep, and the caller looks again.
#include "platform/readable_wait.hpp"

#include <algorithm>
#include <thread>

namespace envoi::platform {

void awaitReadable(int, std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(5)));
}

}  // namespace envoi::platform
