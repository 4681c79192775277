// The console on Windows.
#include "platform/console.hpp"

#include <windows.h>

#include <atomic>
#include <cerrno>

namespace envoi::platform {
namespace {

HANDLE standardInput() { return GetStdHandle(STD_INPUT_HANDLE); }

// The console mode to put back when a console event ends the program while
// echo is off.
std::atomic<DWORD> savedMode{0};

BOOL WINAPI restoreEcho(DWORD) {
  SetConsoleMode(standardInput(), savedMode.load());
  return FALSE;  // and on to the default handler, which ends the process
}

}  // namespace

bool standardInputIsTerminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(standardInput(), &mode) != 0;
}

EchoOff::EchoOff() {
  DWORD mode = 0;
  if (!GetConsoleMode(standardInput(), &mode)) return;
  savedMode = mode;
  SetConsoleCtrlHandler(restoreEcho, TRUE);
  active_ = SetConsoleMode(standardInput(), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff() {
  if (active_) SetConsoleMode(standardInput(), savedMode.load());
  SetConsoleCtrlHandler(restoreEcho, FALSE);
}

long readStandardInput(char* buffer, std::size_t size) noexcept {
  DWORD got = 0;
  const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  if (ReadFile(standardInput(), buffer, want, &got, nullptr)) return static_cast<long>(got);
  // The writing end of a pipe closed: the end of the input.
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}

void showUtf8OnConsole() noexcept { SetConsoleOutputCP(CP_UTF8); }

}  // namespace envoi::platform
