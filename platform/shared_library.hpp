// A shared library opened at run time, for a library that only some runs
// need: mapping it at start-up would cost every run.
#pragma once

#include <string>

#include "base/failure.hpp"

namespace envoi::platform {

class SharedLibrary {
 public:
  // Opens the library of file name `fileName` (found as the system finds
  // libraries), its symbols bound at once and kept to itself; a failure with
  // the system's reason in `error` when it cannot be opened.
  static Result<SharedLibrary> open(const std::string& fileName);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the library's symbol `name`, or null when it has none.
  void* symbol(const char* name) const noexcept;

 private:
  explicit SharedLibrary(void* handle) noexcept : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace envoi::platform
