// Opening and reading input files on Linux, without ever waiting past a stop.
#include "platform/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace envoi::platform {

namespace {

// InputFile's handle here: a file descriptor.
int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The failure that the errno value `error` stands for.
Failure failureOf(int error) { return Failure{std::strerror(error), ""}; }

}  // namespace

InputFile::InputFile(Handle handle) noexcept : handle_(handle) {
  struct stat status {};
  streams_ = handle_ >= 0 && ::fstat(descriptor(handle_), &status) == 0 &&
             !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

void InputFile::close() noexcept {
  if (handle_ >= 0) ::close(descriptor(handle_));
  handle_ = -1;
}

Result<void> InputFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO does not wait for its writer. The flag stays:
  // a read that would wait returns EAGAIN, and poll() does the waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int cause = errno;
  *this = InputFile(fd);
  if (!isOpen()) return failureOf(cause);
  return {};
}

bool InputFile::waitReadable(const StopFlag* stop) {
  // Linux reports a FIFO opened before any writer came neither readable nor
  // hung up until a writer has opened it: a read before that would return 0
  // and pass for an empty file.
  pollfd watch{descriptor(handle_), POLLIN, 0};
  while (!stopRequested(stop)) {
    const int ready = ::poll(&watch, 1, static_cast<int>(kWaitSlice.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // read() tells what it was
  }
  return false;
}

Result<std::size_t> InputFile::readSome(void* buffer, std::size_t size, const StopFlag* stop) {
  while (true) {
    if (streams_ && !waitReadable(stop)) return Failure::stop();
    // At this reader's own position: a duplicate of the descriptor shares
    // the system's one.
    const ssize_t n = streams_ ? ::read(descriptor(handle_), buffer, size)
                               : ::pread(descriptor(handle_), buffer, size, position_);
    if (n > 0) {
      if (!streams_) position_ += n;
      return static_cast<std::size_t>(n);
    }
    if (n == 0) return std::size_t{0};
    if (errno == EINTR || (streams_ && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      if (stopRequested(stop)) return Failure::stop();
      continue;
    }
    return failureOf(errno);
  }
}

long long InputFile::regularSize() const noexcept {
  struct stat status {};
  if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<long long>(status.st_size);
}

Result<InputFile> SpoolFile::reader() const {
  // Not by name (the spool has none, and /proc may be missing): the
  // duplicate shares the file and its system position, which pread() and
  // pwrite() leave alone.
  if (file_.handle_ < 0) return failureOf(EBADF);
  InputFile another(::fcntl(descriptor(file_.handle_), F_DUPFD_CLOEXEC, 0));
  if (!another.isOpen()) return failureOf(errno);
  return another;
}

Result<void> SpoolFile::writeAll(const char* data, std::size_t size) {
  for (std::size_t written = 0; written < size;) {
    const ssize_t n =
        ::pwrite(descriptor(file_.handle_), data + written, size - written, file_.position_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failureOf(errno);
    written += static_cast<std::size_t>(n);
    file_.position_ += n;
  }
  return {};
}

Result<SpoolFile> SpoolFile::make() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  // A file without a name from the start, where the file system can make one.
  InputFile file(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.isOpen()) return SpoolFile(std::move(file));
  // Otherwise a named one (mode 0600), unlinked at once.
  std::string name = std::string(folder) + "/envoi-XXXXXX";
  file = InputFile(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.isOpen()) return failureOf(errno);
  ::unlink(name.c_str());
  return SpoolFile(std::move(file));
}

}  // namespace envoi::platform
