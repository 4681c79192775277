// The process-wide guards on Linux: dumpability, standard descriptors,
// signals, the argument vector.
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace envoi::platform {
namespace {

StopFlag stopSignal{0};
// Counts the stop signals across threads: a signal may land on any thread of
// the process (libcurl's resolver has one), so the test for "first" must be
// one indivisible step.
std::atomic<int> stopSignalsSeen{0};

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

void dropTlsKeyLog() noexcept { unsetenv("SSLKEYLOGFILE"); }

void catchStopSignals() noexcept {
  // SA_RESTART: a write of the summary that a first signal interrupts goes on.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) setAction(signal, onStopSignal, SA_RESTART);
}

const StopFlag* stopFlag() noexcept { return &stopSignal; }

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void hideArguments(int argc, char** argv, const std::vector<int>& indexes) {
  for (const int index : indexes) {
    if (index >= 0 && index < argc) std::memset(argv[index], 'x', std::strlen(argv[index]));
  }
}

}  // namespace envoi::platform
