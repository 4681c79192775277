// The terminal on Linux.
#include "platform/console.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/wipe.hpp"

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

std::size_t readTypedLine(char* buffer, std::size_t size) {
  std::size_t length = 0;  // of the line read so far, a final CR included
  bool ended = false;
  bool lastIsCr = false;
  char byte = 0;
  while (true) {
    const Result<std::size_t> got = readStandardInput(&byte, 1);
    if (!got || *got != 1) break;
    if (byte == '\n') {
      ended = true;
      break;
    }
    if (length < size) buffer[length] = byte;
    ++length;
    lastIsCr = byte == '\r';
  }
  secureZero(&byte, 1);
  return ended && lastIsCr ? length - 1 : length;
}

Result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failure{std::strerror(errno), ""};
  }
}

void inputAsUtf8(std::string&) {}

struct ConsoleText::Streams {};

ConsoleText::ConsoleText() = default;

ConsoleText::~ConsoleText() = default;

}  // namespace envoi::platform
