// The process-wide guards: dumpability, standard descriptors, signals.
#include "app/process_guard.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

namespace envoi::app {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
// Counts the stop signals across threads: a signal may land on any thread of
// the process (libcurl's resolver has one), so the test for "first" must be
// one indivisible step.
std::atomic<int> stopSignalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

void setAction(int signal, void (*handler)(int), int flags) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, stop);
  sigaction(signal, &action, nullptr);
}

extern "C" void onStopSignal(int signal) {
  if (stopSignalsSeen.fetch_add(1) == 0) {
    stopSignal = signal;
    return;
  }
  // The signal stays blocked until this handler returns; then its default
  // action ends the process.
  setAction(signal, SIG_DFL, 0);
  raise(signal);
}

}  // namespace

bool makeUndumpable() noexcept { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void holdStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is this one: the ones below are open.
    const int held = open("/dev/null", O_RDONLY);
    if (held != fd && held >= 0) close(held);
  }
}

void ignoreBrokenPipes() noexcept { setAction(SIGPIPE, SIG_IGN, 0); }

void catchStopSignals() noexcept {
  // SA_RESTART: a write of the summary that a first signal interrupts goes on.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) setAction(signal, onStopSignal, SA_RESTART);
}

const volatile std::sig_atomic_t* stopFlag() noexcept { return &stopSignal; }

}  // namespace envoi::app
