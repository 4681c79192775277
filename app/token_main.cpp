// envoi-token: turns a password read from standard input into the token that
// envoi's --password accepts, under this build's key.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "credentials/password_decoder.hpp"
#include "credentials/password_token.hpp"
#include "credentials/wipe_text.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: envoi-token < FILE\n"
    "Reads a password from standard input (on a terminal: asks for it twice, without echo)\n"
    "and prints its token for envoi --password. One final line end is not part of the password.\n";

// The longest password taken, in bytes, without its final line end.
constexpr std::size_t kMaxPassword = 4096;

// One line typed on the terminal, as UTF-8, without its line end (LF or
// CRLF). It is read straight into room for the longest password and one
// byte more: no stream buffer and no growing text keeps a copy behind. What
// is typed beyond that is read and dropped; the text is then too long.
std::string askLine(const char* prompt) {
  std::string line(kMaxPassword + 1, '\0');
  std::size_t length = 0;
  {
    // Echo off before the prompt shows: nothing typed at the prompt is shown.
    const envoi::platform::EchoOff quiet;
    std::cerr << prompt << std::flush;
    length = envoi::platform::readTypedLine(&line[0], line.size());
  }
  std::cerr << "\n";
  line.resize(std::min(length, line.size()));
  return line;
}

// Reads standard input to its end, but never more than a password of the
// longest size, its line end and one byte. False on a read error.
bool readInput(std::string& text) {
  const std::size_t limit = kMaxPassword + 3;
  text.assign(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const envoi::Result<std::size_t> n =
        envoi::platform::readStandardInput(&text[got], limit - got);
    if (!n) return false;
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  return true;
}

std::string dropFinalLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

// Reads the password from the terminal (asked twice) or from standard input
// and checks that a token of it would work. Returns 0, or the exit status
// after naming the fault on standard error.
int readPassword(std::string& password) {
  if (envoi::platform::standardInputIsTerminal()) {
    password = askLine("Password: ");
    std::string again = askLine("Password again: ");
    const envoi::credentials::WipeOnExit forgetAgain(again);
    if (again != password) {
      std::cerr << "The two passwords differ; no token made.\n";
      return 1;
    }
  } else {
    std::string input;
    const envoi::credentials::WipeOnExit forgetInput(input);  // what a failed read kept
    if (!readInput(input)) {
      const int cause = errno;
      std::cerr << "Cannot read the password: " << std::strerror(cause) << "; no token made.\n";
      return 1;
    }
    // Text piped from a console's program comes in its code page.
    envoi::platform::inputAsUtf8(input);
    password = dropFinalLineEnd(std::move(input));
  }
  if (password.size() > kMaxPassword) {
    std::cerr << "The password is longer than " << kMaxPassword << " bytes; no token made.\n";
    return 2;
  }
  if (password.find('\0') != std::string::npos) {
    // The mail library takes the password as a C string: envoi would send
    // only the bytes before the NUL.
    std::cerr << "The password holds a NUL byte, which envoi cannot send; no token made.\n";
    return 2;
  }
  if (password.empty()) {
    // envoi sends the typed text when a token decrypts to nothing, so a
    // token of the empty password would never work.
    std::cerr << "The password is empty; no token made.\n";
    return 1;
  }

  return 0;
}

// Reads the password and prints its token. Returns the exit status.
int makeToken() {
  // Wiped on every way out, the early ones included.
  std::string password;
  const envoi::credentials::WipeOnExit forgetPassword(password);
  if (const int status = readPassword(password); status != 0) return status;

  try {
    const envoi::Result<std::string> token =
        envoi::credentials::makePasswordToken(password, envoi::credentials::passwordKey());
    if (!token) {
      std::cerr << "Cannot make the token: " << token.failure().error << "\n";
      return 1;
    }
    std::cout << *token << "\n" << std::flush;
  } catch (const std::exception& e) {  // memory ran out
    std::cerr << "Cannot make the token: " << e.what() << "\n";
    return 1;
  }
  if (!std::cout) {
    std::cerr << "Cannot write the token to standard output.\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The process will hold the password: no core file, no other process
  // reading its memory.
  envoi::platform::makeUndumpable();
  const envoi::platform::ConsoleText consoleText;

  if (argc > 1) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    (help ? std::cout : std::cerr) << kUsage;
    return help ? 0 : 2;
  }
  const int status = makeToken();
  envoi::credentials::wipeStack();
  return status;
}
