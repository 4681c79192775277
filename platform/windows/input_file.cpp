// Opening and reading input files on Windows, without ever waiting past a
// stop. Files are opened through the wide API, so a UTF-8 path may name any
// file, and read in binary: what the file holds arrives unchanged.
#include "platform/input_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host.hpp"

namespace envoi::platform {
namespace {

// InputFile's handle here: a HANDLE.
HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t handleValue(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The errno value that stands for a file another program holds: opened
// without sharing it, or its bytes locked. Nothing else here maps to it.
constexpr int kHeldElsewhere = EBUSY;

// The errno value that stands for a system error, so that a failure is named
// as on Linux (failureOf).
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kHeldElsewhere;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_FUNCTION:  // reading a folder
      return EISDIR;
    default:
      return EIO;
  }
}

std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                       static_cast<int>(path.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide.data(), size);
  return wide;
}

// The failure that the errno value `error` stands for.
Failure failureOf(int error) {
  return Failure{error == kHeldElsewhere ? "used by another program" : std::strerror(error), ""};
}

// The failure of the system error `error`.
Failure systemFailure(DWORD error) { return failureOf(errnoOf(error)); }

bool isDisk(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

OVERLAPPED at(long long position) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
  where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(position) >> 32);
  return where;
}

DWORD clampSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

InputFile::InputFile(Handle handle) noexcept : handle_(handle) {
  // A pipe (anonymous or named, and a FIFO under a compatibility layer) or a
  // character device gives its bytes once; a file on disk (or a folder) can
  // be read again.
  streams_ = handle_ != -1 && !isDisk(handleOf(handle_));
}

void InputFile::close() noexcept {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
  handle_ = -1;
  position_ = 0;
}

Result<void> InputFile::open(const std::string& path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) {
    *this = InputFile();
    return failureOf(ENOENT);
  }
  // Not inherited (no security attributes say otherwise); a folder opens too,
  // and fails when read, as on Linux.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const DWORD cause = GetLastError();
  *this = InputFile(handle == INVALID_HANDLE_VALUE ? -1 : handleValue(handle));
  if (!isOpen()) return systemFailure(cause);
  return {};
}

bool InputFile::waitReadable(const StopFlag* stop) {
  // A pipe tells how much waits in it without blocking; anything else that
  // streams (a console, a device) is read at once and may block.
  DWORD pause = 1;
  while (!stopRequested(stop)) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(handleOf(handle_), nullptr, 0, nullptr, &waiting, nullptr)) return true;
    if (waiting > 0) return true;
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 50);
  }
  return false;
}

Result<std::size_t> InputFile::readSome(void* buffer, std::size_t size, const StopFlag* stop) {
  if (streams_ && !waitReadable(stop)) return Failure::stop();
  DWORD read = 0;
  BOOL done;
  if (streams_) {
    done = ReadFile(handleOf(handle_), buffer, clampSize(size), &read, nullptr);
  } else {
    // At this reader's own position: another reader of the same file keeps its own.
    OVERLAPPED where = at(position_);
    done = ReadFile(handleOf(handle_), buffer, clampSize(size), &read, &where);
  }
  if (!done) {
    const DWORD cause = GetLastError();
    if (cause == ERROR_BROKEN_PIPE || cause == ERROR_HANDLE_EOF) return std::size_t{0};
    return systemFailure(cause);
  }
  position_ += read;
  return std::size_t{read};
}

long long InputFile::regularSize() const noexcept {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (handle_ == -1 || streams_ || !GetFileInformationByHandle(handleOf(handle_), &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return -1;
  const long long size = static_cast<long long>(
      (static_cast<unsigned long long>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow);
  return size;
}

Result<InputFile> SpoolFile::reader() const {
  HANDLE another = INVALID_HANDLE_VALUE;
  if (file_.handle_ == -1 ||
      !DuplicateHandle(GetCurrentProcess(), handleOf(file_.handle_), GetCurrentProcess(), &another,
                       0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return systemFailure(GetLastError());
  }
  // The duplicate shares the file, not the position: reads here give their
  // own offsets.
  return InputFile(handleValue(another));
}

Result<void> SpoolFile::writeAll(const char* data, std::size_t size) {
  for (std::size_t written = 0; written < size;) {
    OVERLAPPED where = at(file_.position_);
    DWORD wrote = 0;
    if (!WriteFile(handleOf(file_.handle_), data + written, clampSize(size - written), &wrote,
                   &where))
      return systemFailure(GetLastError());
    written += wrote;
    file_.position_ += wrote;
  }
  return {};
}

namespace {

// The folder for temporary files, as long as it is (a TMP of more than
// MAX_PATH characters included), ending in a backslash; empty on an error.
std::wstring temporaryFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0) return {};
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.assign(length + 1, L'\0');  // too short: `length` is the size it needs
  }
  return {};
}

// A name no other file has yet in `folder`: random, so that nobody can
// guess and take it first.
std::wstring spoolName(const std::wstring& folder) {
  unsigned char random[12] = {};
  randomBytes(reinterpret_cast<char*>(random), sizeof random);
  std::wstring name = folder + L"envoi-";
  static const wchar_t digits[] = L"0123456789abcdef";
  for (const unsigned char byte : random) {
    name += digits[byte >> 4];
    name += digits[byte & 0xF];
  }
  return name + L".tmp";
}

}  // namespace

Result<SpoolFile> SpoolFile::make() {
  const std::wstring folder = temporaryFolder();
  if (folder.empty()) return systemFailure(GetLastError());
  // A new file, shared with no one (the readers are duplicates of this
  // handle), deleted when the last handle to it closes, and kept in memory
  // rather than on disk where it fits. Made in one step: no other program
  // can open it in between.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const HANDLE handle =
        CreateFileW(spoolName(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return SpoolFile(InputFile(handleValue(handle)));
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return systemFailure(GetLastError());
}

}  // namespace envoi::platform
