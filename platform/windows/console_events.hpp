// What the console's control handler makes of each console event: which
// ones ask the run to stop, and what the system is told.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/stop_flag.hpp"

namespace envoi::platform {

// What the console's control handler does with an event.
enum class ConsoleEventAnswer {
  kStop,    // the run is asked to stop; the event is taken
  kEnd,     // a stop was asked for before: the process ends at once
  kIgnore,  // taken, and nothing changes
  kPassOn,  // not this program's: on to the system's default handler
};

// The answer to `event`. Ctrl+C, Ctrl+Break, the console's closing and the
// system's shutdown ask the run to stop: the first of them sets `stop` to the
// event's number plus one (kStop), each later one ends the process (kEnd). A
// logoff is ignored: the system sends it to the programs that services
// started whenever any user logs off. Any other event is passed on.
// `requests` counts the stop requests seen; both may be touched from several
// threads at once.
ConsoleEventAnswer answerConsoleEvent(DWORD event, StopFlag& stop,
                                      std::atomic<int>& requests) noexcept;

}  // namespace envoi::platform
