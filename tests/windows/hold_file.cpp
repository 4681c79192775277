// A helper of the Windows end-to-end tests: holds a file as another program
// may (an open spreadsheet, say), so that envoi.exe meets it held.
//   hold_file open PATH [SECONDS]  opens PATH sharing it with no one
//   hold_file lock PATH [SECONDS]  opens PATH shared, and locks all its bytes
// Writes "held" on standard output once it holds the file, then holds it
// until its standard input ends or SECONDS (default 60) pass. Fails (status
// 1, the reason on standard error) when it cannot hold the file.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

struct HandleClose {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
// A handle of the system; empty for none (never INVALID_HANDLE_VALUE).
using Handle = std::unique_ptr<void, HandleClose>;

Handle opened(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// Opens `path`, shared with no other opener, or shared and locked whole;
// says why not on standard error.
Handle hold(const wchar_t* path, bool lock) {
  const DWORD share = lock ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  Handle file = opened(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  OVERLAPPED from{};
  if (!file || (lock && !LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                    0, MAXDWORD, MAXDWORD, &from))) {
    std::fprintf(stderr, "cannot hold the file: error %lu\n", GetLastError());
    return nullptr;
  }
  return file;
}

// Reads standard input to its end.
DWORD WINAPI drainInput(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool lock = argc >= 3 && std::wcscmp(argv[1], L"lock") == 0;
  if (argc < 3 || (!lock && std::wcscmp(argv[1], L"open") != 0)) {
    std::fputs("usage: hold_file open|lock PATH [SECONDS]\n", stderr);
    return 2;
  }
  const Handle file = hold(argv[2], lock);
  if (!file) return 1;
  std::puts("held");
  std::fflush(stdout);
  const unsigned long seconds = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 60;
  const Handle waiter = opened(CreateThread(nullptr, 0, drainInput, nullptr, 0, nullptr));
  if (waiter) WaitForSingleObject(waiter.get(), static_cast<DWORD>(seconds * 1000));
  return 0;
}
