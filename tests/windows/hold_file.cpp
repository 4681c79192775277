// A helper of the Windows end-to-end tests: holds a file as another program
// may (an open spreadsheet, say), so that envoi.exe meets it held.
//   hold_file PATH [SECONDS]
// Opens PATH sharing it with no one, writes "held" on standard output, then
// holds it until its standard input ends or SECONDS (default 60) pass.
// Fails (status 1, the reason on standard error) when it cannot open it.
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
  if (argc < 2) {
    std::fputs("usage: hold_file PATH [SECONDS]\n", stderr);
    return 2;
  }
  // Share mode 0: no one else may open it, for reading or anything else.
  const Handle file = opened(CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  const unsigned long seconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 60;
  const Handle waiter = opened(CreateThread(nullptr, 0, drainInput, nullptr, 0, nullptr));
  if (waiter) WaitForSingleObject(waiter.get(), static_cast<DWORD>(seconds * 1000));
  return 0;
}
