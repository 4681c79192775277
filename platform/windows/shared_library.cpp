// Nothing on Windows opens a library at run time (the libraries are linked
// statically there): opening one fails.
#include "platform/shared_library.hpp"

#include <utility>

namespace envoi::platform {

Result<SharedLibrary> SharedLibrary::open(const std::string& fileName) {
  return Failure{fileName + ": libraries are not opened at run time on this system", ""};
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

SharedLibrary::~SharedLibrary() = default;

void* SharedLibrary::symbol(const char*) const noexcept { return nullptr; }

}  // namespace envoi::platform
