// The process-wide guards on Windows: error reporting, console events, the
// command line.
#include <windows.h>
// After windows.h, which they need.
#include <winternl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/process.hpp"
#include "platform/windows/console_events.hpp"

namespace envoi::platform {
namespace {

StopFlag stopEvent{0};
// Counts the stop requests across threads: the system runs the handler on a
// thread of its own, once per event.
std::atomic<int> stopRequests{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (answerConsoleEvent(event, stopEvent, stopRequests)) {
    case ConsoleEventAnswer::kEnd:
      // At once, as a second signal ends the process on Linux. The default
      // handler would exit through the libraries' detach code, which flushes
      // standard output and takes locks that the run's thread, stopped
      // wherever it was, may hold: with a full pipe there it never ends.
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
    case ConsoleEventAnswer::kPassOn:
      return FALSE;
    default:
      return TRUE;
  }
}

// Where one argument stands in a command line: from `begin` to `end`, quotes
// and escapes included.
struct Span {
  std::size_t begin;
  std::size_t end;
};

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits `line` as the C runtime splits a command line into arguments: the
// program's name up to the first blank or between its quotes, as it stands;
// then arguments apart at blanks outside quotes, where 2n backslashes before
// a quote stand for n backslashes and the quote opens or closes a quoted
// run, 2n+1 backslashes before a quote for n backslashes and a quote, "" in
// a quoted run for a quote, and other backslashes for themselves.
template <typename Char>
std::vector<std::pair<std::basic_string<Char>, Span>> splitCommandLine(const Char* line,
                                                                       std::size_t length) {
  std::vector<std::pair<std::basic_string<Char>, Span>> arguments;
  std::size_t i = 0;
  {
    std::basic_string<Char> name;
    const std::size_t begin = i;
    if (i < length && line[i] == '"') {
      for (++i; i < length && line[i] != '"'; ++i) name.push_back(line[i]);
      if (i < length) ++i;
    } else {
      for (; i < length && !isBlank(static_cast<wchar_t>(line[i])); ++i) name.push_back(line[i]);
    }
    arguments.push_back({std::move(name), {begin, i}});
  }
  while (true) {
    while (i < length && isBlank(static_cast<wchar_t>(line[i]))) ++i;
    if (i >= length) break;
    std::basic_string<Char> argument;
    const std::size_t begin = i;
    bool quoted = false;
    while (i < length && (quoted || !isBlank(static_cast<wchar_t>(line[i])))) {
      std::size_t backslashes = 0;
      while (i < length && line[i] == '\\') ++backslashes, ++i;
      if (i < length && line[i] == '"') {
        argument.append(backslashes / 2, Char('\\'));
        if (backslashes % 2 == 1) {
          argument.push_back(Char('"'));
        } else if (quoted && i + 1 < length && line[i + 1] == '"') {
          argument.push_back(Char('"'));
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, Char('\\'));
        if (i < length && (quoted || !isBlank(static_cast<wchar_t>(line[i])))) {
          argument.push_back(line[i]);
          ++i;
        }
      }
    }
    arguments.push_back({std::move(argument), {begin, i}});
  }
  return arguments;
}

// Overwrites the arguments at `indexes` of the command line at `line` with
// "x" characters, quotes and escapes included; the blanks between stay.
template <typename Char>
void overwriteArguments(Char* line, std::size_t length, const std::vector<int>& indexes) {
  if (line == nullptr) return;
  const auto arguments = splitCommandLine(line, length);
  for (const int index : indexes) {
    if (index <= 0 || static_cast<std::size_t>(index) >= arguments.size()) continue;
    const Span span = arguments[static_cast<std::size_t>(index)].second;
    for (std::size_t i = span.begin; i < span.end; ++i) line[i] = Char('x');
  }
}

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size, nullptr, nullptr);
  return converted;
}

}  // namespace

bool makeUndumpable() noexcept {
  // No crash dialog and no error report: neither writes a dump of the memory.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return true;
}

void holdStandardDescriptors() noexcept {}

void ignoreBrokenPipes() noexcept {}

void dropTlsKeyLog() noexcept {
  // The C runtime's copy and the process's own: the library may read either.
  _putenv_s("SSLKEYLOGFILE", "");
  SetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr);
}

ConsoleEventAnswer answerConsoleEvent(DWORD event, StopFlag& stop,
                                      std::atomic<int>& requests) noexcept {
  switch (event) {
    case CTRL_LOGOFF_EVENT:
      // Nothing to do: the system sends it to the programs that services
      // started whenever any user logs off, and it ends the programs of the
      // session that logs off by itself.
      return ConsoleEventAnswer::kIgnore;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (requests.fetch_add(1) == 0) {
        stop = static_cast<int>(event) + 1;
        return ConsoleEventAnswer::kStop;
      }
      return ConsoleEventAnswer::kEnd;
    default:
      return ConsoleEventAnswer::kPassOn;
  }
}

void catchStopSignals() noexcept { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

const StopFlag* stopFlag() noexcept { return &stopEvent; }

std::vector<std::string> programArguments(int argc, char** argv) {
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (const auto& argument : splitCommandLine(line, std::wcslen(line)))
    arguments.push_back(toUtf8(argument.first));
  return arguments;
}

void hideArguments(int argc, char** argv, const std::vector<int>& indexes) {
  for (const int index : indexes) {
    if (index > 0 && index < argc) std::memset(argv[index], 'x', std::strlen(argv[index]));
  }
  // The command line in the parameter block: what other processes read.
  wchar_t* shown = nullptr;
  PROCESS_BASIC_INFORMATION facts{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &facts, sizeof facts,
                                nullptr) == 0 &&
      facts.PebBaseAddress != nullptr && facts.PebBaseAddress->ProcessParameters != nullptr) {
    UNICODE_STRING& line = facts.PebBaseAddress->ProcessParameters->CommandLine;
    shown = line.Buffer;
    overwriteArguments(shown, line.Length / sizeof(wchar_t), indexes);
  }
  // GetCommandLineW gives that same text; where it is a copy, it goes too,
  // and so does the ANSI copy of GetCommandLineA (the C runtime's).
  if (wchar_t* wide = GetCommandLineW(); wide != nullptr && wide != shown)
    overwriteArguments(wide, std::wcslen(wide), indexes);
  if (char* narrow = GetCommandLineA(); narrow != nullptr)
    overwriteArguments(narrow, std::strlen(narrow), indexes);
}

}  // namespace envoi::platform
