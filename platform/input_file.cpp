// What an input file is on every system: it owns its handle, and moves.
#include "platform/input_file.hpp"

#include <utility>

namespace envoi::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      streams_(other.streams_),
      error_(other.error_),
      position_(other.position_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    streams_ = other.streams_;
    error_ = other.error_;
    position_ = other.position_;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

}  // namespace envoi::platform
