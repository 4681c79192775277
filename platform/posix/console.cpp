// The terminal on Linux.
#include "platform/console.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace envoi::platform {
namespace {

// Terminal settings to put back when a signal ends the program while echo is off.
termios savedTerminal;

void restoreTerminalAndDie(int signal) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

bool standardInputIsTerminal() noexcept { return isatty(STDIN_FILENO) == 1; }

EchoOff::EchoOff() {
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(signal, restoreTerminalAndDie);
  }
  active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff() {
  if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
}

long readStandardInput(char* buffer, std::size_t size) noexcept {
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

void showUtf8OnConsole() noexcept {}

}  // namespace envoi::platform
