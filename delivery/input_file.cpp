// Opening and reading input files without ever waiting past a stop.
#include "delivery/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace envoi::delivery {

std::string capExceededText(std::uint64_t cap) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string amount = cap % kMiB == 0 && cap > 0 ? std::to_string(cap / kMiB) + " MiB"
                                                        : std::to_string(cap) + " bytes";
  return "more than " + amount + " from a pipe or device";
}

InputFile::InputFile(int fd) noexcept : fd_(fd) {
  struct stat status {};
  streams_ = fd_ >= 0 && ::fstat(fd_, &status) == 0 && !S_ISREG(status.st_mode) &&
             !S_ISDIR(status.st_mode);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), streams_(other.streams_), error_(other.error_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    streams_ = other.streams_;
    error_ = other.error_;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool InputFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO does not wait for its writer. The flag stays:
  // a read that would wait returns EAGAIN, and poll() does the waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int cause = errno;
  *this = InputFile(fd);
  errno = cause;
  return isOpen();
}

bool InputFile::waitReadable(const volatile std::sig_atomic_t* stop) {
  // Linux reports a FIFO opened before any writer came neither readable nor
  // hung up until a writer has opened it: a read before that would return 0
  // and pass for an empty file.
  pollfd watch{fd_, POLLIN, 0};
  while (!stopRequested(stop)) {
    const int ready = ::poll(&watch, 1, static_cast<int>(kWaitSlice.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // read() tells what it was
  }
  return false;
}

InputFile::ReadResult InputFile::readSome(void* buffer, std::size_t size, std::size_t& got,
                                          const volatile std::sig_atomic_t* stop) {
  got = 0;
  while (true) {
    if (streams_ && !waitReadable(stop)) return ReadResult::kStopped;
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadResult::kData;
    }
    if (n == 0) return ReadResult::kEnd;
    if (errno == EINTR || (streams_ && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      if (stopRequested(stop)) return ReadResult::kStopped;
      continue;
    }
    error_ = errno;
    return ReadResult::kFailed;
  }
}

InputFile makeTemporaryFile() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  // A file without a name from the start, where the file system can make one.
  InputFile file(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.isOpen()) return file;
  // Otherwise a named one (mode 0600), unlinked at once.
  std::string name = std::string(folder) + "/envoi-XXXXXX";
  file = InputFile(::mkostemp(name.data(), O_CLOEXEC));
  if (file.isOpen()) ::unlink(name.c_str());
  return file;
}

}  // namespace envoi::delivery
