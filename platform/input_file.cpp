// What an input file is on every system: it owns its handle, moves, and
// keeps the position of each reader of a file that does not stream.
#include "platform/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace envoi::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      streams_(other.streams_),
      position_(other.position_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    streams_ = other.streams_;
    position_ = other.position_;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

Result<void> InputFile::rewind() {
  if (streams_) return Failure{std::strerror(ESPIPE), ""};
  position_ = 0;
  return {};
}

}  // namespace envoi::platform
