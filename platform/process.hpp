// What a program of envoi does to its own process before it starts work: no
// core dumps, the standard streams held, broken pipes reported as errors,
// a request to stop turned into the stop flag, and its own arguments, as
// UTF-8, with secrets hidden from other processes.
#pragma once

#include <string>
#include <vector>

#include "platform/stop_flag.hpp"

namespace envoi::platform {

// Marks the process as not dumpable: on Linux it leaves no core file, and
// other processes of the same user can neither attach to it nor read its
// memory. Windows has no such mark: there the process only asks for no crash
// dialog or error report (so no dump of its memory is written for one), and
// another process of the same user may still read its memory. Returns false
// when the system refused.
bool makeUndumpable() noexcept;

// Opens /dev/null, read-only, on each of the descriptors 0, 1 and 2 that is
// closed, so that no file or socket of the run can take its place. Writing to
// such a stream still fails (EBADF), as it would have while it was closed.
// On Windows a missing standard handle is taken by nothing else: nothing to do.
void holdStandardDescriptors() noexcept;

// Ignores SIGPIPE: a write to a pipe that nobody reads fails with EPIPE
// instead of ending the process. (Windows has no such signal.)
void ignoreBrokenPipes() noexcept;

// Removes SSLKEYLOGFILE from the process's environment before the TLS library
// starts: where it is set (for another program, say), the mail library would
// write every connection's secrets to that file, and with them the login. The
// command line is envoi's whole configuration; this variable is no part of it.
void dropTlsKeyLog() noexcept;

// Catches the requests to stop: SIGINT, SIGTERM and SIGHUP on Linux; Ctrl+C,
// Ctrl+Break, the console's closing and the system's shutdown on Windows,
// where a logoff is no request (any user's logoff reaches the programs that
// services started: platform/windows/console_events.hpp). The first one sets
// the stop flag to its number (a signal's, or the console event's plus one)
// and nothing else; the next one ends the process at once: on Linux by the
// signal's default action, on Windows without the libraries' exit code.
// Interrupted system calls resume where they can.
void catchStopSignals() noexcept;

// The stop flag: zero until catchStopSignals' handler caught a request.
// Lives as long as the process.
const StopFlag* stopFlag() noexcept;

// The program's arguments, the program's name first, as UTF-8. On Linux they
// are `argv` as it is, byte for byte. On Windows they come from the process's
// UTF-16 command line, split as the C runtime splits it, so that a name from
// outside the ANSI code page arrives whole.
std::vector<std::string> programArguments(int argc, char** argv);

// Overwrites the arguments at `indexes` (as counted by programArguments)
// with "x" characters, the length staying, wherever other processes can read
// them: the process's own argument vector on Linux; on Windows the command
// line in the process's parameter block (which the process list and
// GetCommandLineW show) and the C runtime's copies.
void hideArguments(int argc, char** argv, const std::vector<int>& indexes);

}  // namespace envoi::platform
