// The console as envoi-token and envoi use it: whether the standard input is
// a terminal, typing without echo, reading a typed line or the standard
// input raw, input text as UTF-8, and UTF-8 text shown on a console.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/failure.hpp"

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

// Reads one line typed at the terminal, up to its line end (LF or CR LF),
// as UTF-8: on Linux the bytes as typed, on Windows the console's characters
// (ReadConsoleW) converted. Keeps at most `size` bytes of it in `buffer`;
// the rest of a longer line is read and dropped. Returns the line's length
// without its line end, more than `size` for a line that did not fit. The
// end of the input ends the line too. Every other copy of what was typed is
// wiped before it returns. Throws std::bad_alloc when memory runs out.
std::size_t readTypedLine(char* buffer, std::size_t size);

// Reads up to `size` bytes of the standard input, unchanged (no line-end
// translation), into `buffer`, waiting until some come. Returns their
// number, 0 at the end; a failure, with the system's text, on an error.
Result<std::size_t> readStandardInput(char* buffer, std::size_t size);

// Makes `text`, read from the standard input, UTF-8: on Windows, text that
// is not valid UTF-8 is taken to be in the console's input code page (the
// OEM code page without a console) and converted; on Linux it stays as it
// is. The old bytes and every copy made on the way are wiped. Throws
// std::bad_alloc when memory runs out.
void inputAsUtf8(std::string& text);

// For its lifetime, std::cout and std::cerr, where each goes to a console,
// show the program's UTF-8 text as the console's own characters, whatever
// its code pages (WriteConsoleW on Windows; a character split across writes
// stays whole), each line end as CR LF; output to a file or a pipe stays
// bytes. The console's code pages are left as they are. Nothing to do on
// Linux. One, at the start of main; at its end the streams are flushed and
// get their own buffers back.
class ConsoleText {
 public:
  ConsoleText();
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;
  ~ConsoleText();

  struct Streams;  // the installed buffers (Windows)

 private:
  std::unique_ptr<Streams> streams_;
};

}  // namespace envoi::platform
