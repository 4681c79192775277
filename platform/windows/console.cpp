// The console on Windows.
#include "platform/console.hpp"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/wipe.hpp"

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

// Overwrites the UTF-16 text in `text` and leaves it empty.
void wipeWide(std::wstring& text) noexcept {
  secureZero(text.data(), text.capacity() * sizeof(wchar_t));
  text.clear();
}

// Wipes a UTF-16 text however its scope is left.
class WipeWideOnExit {
 public:
  explicit WipeWideOnExit(std::wstring& text) noexcept : text_(text) {}
  WipeWideOnExit(const WipeWideOnExit&) = delete;
  WipeWideOnExit& operator=(const WipeWideOnExit&) = delete;
  ~WipeWideOnExit() { wipeWide(text_); }

 private:
  std::wstring& text_;
};

// The number of bytes at the end of `data` that start a UTF-8 sequence whose
// last bytes are still to come: they wait for the next write.
std::size_t unfinishedTail(const char* data, std::size_t length) {
  for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
    const auto c = static_cast<unsigned char>(data[length - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// A stream buffer that shows its UTF-8 text on a console as UTF-16, each LF
// as CR LF, as the C runtime's text mode writes line ends to a file.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(bytes_, bytes_ + sizeof bytes_);
  }

  // Writes out what is held, an unfinished character too (as U+FFFD).
  bool finish() { return sync() == 0 && show(bytes_, held()) && restart(0); }

 protected:
  int_type overflow(int_type c) override {
    if (!writeOut()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return writeOut() ? 0 : -1; }

 private:
  std::size_t held() const { return static_cast<std::size_t>(pptr() - pbase()); }

  // Writes out the whole characters held; the bytes of one still
  // unfinished move to the front.
  bool writeOut() {
    const std::size_t length = held();
    const std::size_t whole = length - unfinishedTail(bytes_, length);
    const bool shown = show(bytes_, whole);
    std::memmove(bytes_, bytes_ + whole, length - whole);
    return restart(length - whole) && shown;
  }

  bool restart(std::size_t kept) {
    setp(bytes_, bytes_ + sizeof bytes_);
    pbump(static_cast<int>(kept));
    return true;
  }

  // Shows the UTF-8 text `data` on the console.
  bool show(const char* data, std::size_t length) {
    if (length == 0) return true;
    const int n = static_cast<int>(length);
    const int units = MultiByteToWideChar(CP_UTF8, 0, data, n, nullptr, 0);
    if (units <= 0) return false;
    wide_.resize(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, data, n, wide_.data(), units);
    shown_.clear();
    for (const wchar_t c : wide_) {
      if (c == L'\n') shown_ += L'\r';
      shown_ += c;
    }
    for (std::size_t done = 0; done < shown_.size();) {
      DWORD wrote = 0;
      const DWORD want = static_cast<DWORD>(shown_.size() - done);
      if (!WriteConsoleW(console_, shown_.data() + done, want, &wrote, nullptr) || wrote == 0)
        return false;
      done += wrote;
    }
    return true;
  }

  HANDLE console_;
  char bytes_[4096];
  std::wstring wide_;
  std::wstring shown_;
};

// The console that the standard handle `which` is, or null.
HANDLE consoleOf(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)
             ? handle
             : nullptr;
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

std::size_t readTypedLine(char* buffer, std::size_t size) {
  // The line's UTF-16 units, as many as may fit: each becomes at least one
  // byte of UTF-8. Read one at a time, so that what is typed after the line
  // end stays for the next line.
  std::wstring units(size, L'\0');
  const WipeWideOnExit forgetUnits(units);
  std::size_t count = 0;  // units of the line read so far, a final CR included
  bool ended = false;
  bool lastIsCr = false;
  wchar_t unit = 0;
  DWORD got = 0;
  while (ReadConsoleW(standardInput(), &unit, 1, &got, nullptr) && got == 1) {
    if (unit == L'\n') {
      ended = true;
      break;
    }
    if (count < size) units[count] = unit;
    ++count;
    lastIsCr = unit == L'\r';
  }
  secureZero(&unit, sizeof unit);
  if (ended && lastIsCr) --count;
  if (count == 0 || count > size) return count;
  // Lone surrogates become U+FFFD; 0: the UTF-8 form is longer than `size`.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(count), buffer,
                                        static_cast<int>(size), nullptr, nullptr);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : size + 1;
}

Result<std::size_t> readStandardInput(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  if (ReadFile(standardInput(), buffer, want, &got, nullptr)) return std::size_t{got};
  // The writing end of a pipe closed: the end of the input.
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
    return std::size_t{0};
  return Failure{std::strerror(EIO), ""};
}

void inputAsUtf8(std::string& text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return;
  const int length = static_cast<int>(text.size());
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0) > 0)
    return;  // valid UTF-8
  UINT page = GetConsoleCP();
  if (page == 0) page = GetOEMCP();  // no console
  const int units = MultiByteToWideChar(page, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  const WipeWideOnExit forgetWide(wide);
  MultiByteToWideChar(page, 0, text.data(), length, wide.data(), units);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
  secureZero(text.data(), text.capacity());
  text.swap(utf8);
}

struct ConsoleText::Streams {
  // One stream, its standard handle, its console buffer and the buffer it had.
  struct Shown {
    std::ostream& stream;
    DWORD handle;
    std::unique_ptr<ConsoleBuffer> console;
    std::streambuf* own;
  };
  Shown out{std::cout, STD_OUTPUT_HANDLE, nullptr, nullptr};
  Shown err{std::cerr, STD_ERROR_HANDLE, nullptr, nullptr};
};

ConsoleText::ConsoleText() : streams_(std::make_unique<Streams>()) {
  for (Streams::Shown* shown : {&streams_->out, &streams_->err}) {
    const HANDLE console = consoleOf(shown->handle);
    if (console == nullptr) continue;
    shown->console = std::make_unique<ConsoleBuffer>(console);
    shown->stream.flush();
    shown->own = shown->stream.rdbuf(shown->console.get());
  }
}

ConsoleText::~ConsoleText() {
  for (Streams::Shown* shown : {&streams_->out, &streams_->err}) {
    if (!shown->console) continue;
    shown->console->finish();
    shown->stream.rdbuf(shown->own);
  }
}

}  // namespace envoi::platform
