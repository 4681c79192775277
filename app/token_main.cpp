// envoi-token: turns a password read from standard input into the token that
// envoi's --password accepts, under this build's key.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "credentials/password_decoder.hpp"
#include "credentials/password_token.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: envoi-token < FILE\n"
    "Reads a password from standard input (on a terminal: asks for it twice, without echo)\n"
    "and prints its token for envoi --password. One final line end is not part of the password.\n";

// Terminal settings to put back when a signal ends the program while echo is off.
termios savedTerminal;

void restoreTerminalAndDie(int signal) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Turns the terminal's echo off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      ::signal(signal, restoreTerminalAndDie);
    }
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  }

 private:
  bool active_ = false;
};

std::string askLine(const char* prompt) {
  std::cerr << prompt << std::flush;
  std::string line;
  {
    const EchoOff quiet;
    std::getline(std::cin, line);
  }
  std::cerr << "\n";
  return line;
}

std::string dropFinalLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    (help ? std::cout : std::cerr) << kUsage;
    return help ? 0 : 2;
  }

  std::string password;
  if (isatty(STDIN_FILENO)) {
    password = dropFinalLineEnd(askLine("Password: "));
    if (dropFinalLineEnd(askLine("Password again: ")) != password) {
      std::cerr << "The two passwords differ; no token made.\n";
      return 1;
    }
  } else {
    password = dropFinalLineEnd(
        std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
  }
  if (password.empty()) {
    // envoi sends the typed text when a token decrypts to nothing, so a
    // token of the empty password would never work.
    std::cerr << "The password is empty; no token made.\n";
    return 1;
  }

  try {
    std::cout << envoi::credentials::makePasswordToken(password, envoi::credentials::passwordKey())
              << "\n"
              << std::flush;
  } catch (const std::exception& e) {
    std::cerr << "Cannot make the token: " << e.what() << "\n";
    return 1;
  }
  if (!std::cout) {
    std::cerr << "Cannot write the token to standard output.\n";
    return 1;
  }
  return 0;
}
