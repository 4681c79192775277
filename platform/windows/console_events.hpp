// What the console's control handler makes of each console event: which
// ones ask the run to stop, and what the system is told.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/stop_flag.hpp"

namespace envoi::platform {

// The handler's answer to `event`. Ctrl+C, Ctrl+Break, the console's closing
// and the system's shutdown ask the run to stop: the first of them sets `stop`
// to the event's number plus one and is taken (TRUE); each later one is
// passed on (FALSE) to the system's default handler, which ends the process
// at once. A logoff is taken and changes nothing: the system sends it to the
// programs that services started whenever any user logs off. Any other event
// is passed on. `requests` counts the stop requests seen; both may be touched
// from several threads at once.
BOOL answerConsoleEvent(DWORD event, StopFlag& stop, std::atomic<int>& requests) noexcept;

}  // namespace envoi::platform
