// The console as envoi-token and envoi use it: whether the standard input is
// a terminal, typing without echo, reading the standard input raw, and the
// character set of what is shown.
#pragma once

#include <cstddef>

namespace envoi::platform {

// True when the standard input is a terminal (a console on Windows).
bool standardInputIsTerminal() noexcept;

// Turns the terminal's echo off for its lifetime, when the standard input is
// one. A stop signal that ends the program meanwhile puts the echo back first.
class EchoOff {
 public:
  EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff();

 private:
  bool active_ = false;
};

// Reads up to `size` bytes of the standard input, unchanged (no line-end
// translation), into `buffer`, waiting until some come. Returns their
// number, 0 at the end, or -1 on an error, errno saying which.
long readStandardInput(char* buffer, std::size_t size) noexcept;

// Makes a console show the program's UTF-8 output as UTF-8. Output to a file
// or a pipe is bytes and stays as it is. Nothing to do on Linux.
void showUtf8OnConsole() noexcept;

}  // namespace envoi::platform
