// What a program of envoi does to its own process before it starts work: no
// core dumps, the standard descriptors held, broken pipes reported as errors,
// and stop signals turned into a request to stop.
#pragma once

#include <csignal>

namespace envoi::app {

// Marks the process as not dumpable: it leaves no core file, and other
// processes of the same user can neither attach to it nor read its memory.
// Returns false when the kernel refused.
bool makeUndumpable() noexcept;

// Opens /dev/null, read-only, on each of the descriptors 0, 1 and 2 that is
// closed, so that no file or socket of the run can take its place. Writing to
// such a stream still fails (EBADF), as it would have while it was closed.
void holdStandardDescriptors() noexcept;

// Ignores SIGPIPE: a write to a pipe that nobody reads fails with EPIPE
// instead of ending the process.
void ignoreBrokenPipes() noexcept;

// Catches SIGINT, SIGTERM and SIGHUP. The first one sets the stop flag to its
// number and nothing else; the next one ends the process by its default
// action, at once. Interrupted system calls resume where they can.
void catchStopSignals() noexcept;

// The stop flag: zero until catchStopSignals' handler caught a signal. Lives
// as long as the process.
const volatile std::sig_atomic_t* stopFlag() noexcept;

}  // namespace envoi::app
