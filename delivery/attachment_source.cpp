// Opening, streaming or copying the attachment for each transfer.
#include "delivery/attachment_source.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace envoi::delivery {

AttachmentSource::AttachmentSource(std::string path, bool oneRecipient,
                                   const volatile std::sig_atomic_t* stop, std::uint64_t cap)
    : path_(std::move(path)), oneRecipient_(oneRecipient), stop_(stop), cap_(cap) {}

AttachmentStream* AttachmentSource::streamForTransfer(Failure& why) {
  AttachmentStream* stream = nextStream(why.detail);
  if (stream == nullptr) {
    // A stop while the source was awaited or copied ends the transfer as a
    // stop during it would.
    why.error =
        curl_easy_strerror(stopRequested(stop_) ? CURLE_ABORTED_BY_CALLBACK : CURLE_READ_ERROR);
  }
  return stream;
}

AttachmentStream* AttachmentSource::nextStream(std::string& detail) {
  if (kind_ == Kind::kUnknown) {
    struct stat status {};
    // What cannot be looked at is opened per transfer, with its own errors.
    const bool once =
        ::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
    kind_ = !once ? Kind::kFile : oneRecipient_ ? Kind::kStream : Kind::kCopy;
    if (kind_ == Kind::kStream) return openStream(path_, detail);
    if (kind_ == Kind::kCopy && !makeCopy()) copy_ = InputFile();
  }
  if (!failure_.empty()) {
    detail = failure_;
    return nullptr;
  }
  switch (kind_) {
    case Kind::kStream:
      // Offered again only untouched: a server that failed before the message
      // was sent has read nothing of it.
      if (stream_->started()) {
        failure_ = "Cannot read " + path_ + ": a pipe or device gives its bytes only once";
        detail = failure_;
        return nullptr;
      }
      stream_->rewind();
      return stream_.get();
    case Kind::kCopy:
      // A descriptor of its own for each transfer: its own position in the copy.
      return openStream("/proc/self/fd/" + std::to_string(copy_.fd()), detail);
    default:
      return openStream(path_, detail);
  }
}

AttachmentStream* AttachmentSource::openStream(const std::string& path, std::string& detail) {
  stream_ = std::make_unique<AttachmentStream>();
  if (stream_->open(path, stop_)) return stream_.get();
  detail = "Cannot open " + path_ + ": " + stream_->reason();
  // A source read once that cannot be opened stays so.
  if (kind_ == Kind::kStream) failure_ = detail;
  return nullptr;
}

bool AttachmentSource::makeCopy() {
  InputFile source;
  if (!source.open(path_)) {
    failure_ = "Cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [this](const std::string& reason) {
    failure_ = "Cannot read " + path_ + ": " + reason;
    return false;
  };
  copy_ = makeTemporaryFile();
  if (!copy_.isOpen()) return fail(std::string("no temporary copy: ") + std::strerror(errno));
  int writeError = 0;
  const auto write = [&](const char* data, std::size_t size) {
    for (std::size_t written = 0; written < size;) {
      const ssize_t n = ::write(copy_.fd(), data + written, size - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeError = errno;
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    return true;
  };
  switch (readToEnd(source, stop_, cap_, write)) {
    case ReadToEnd::kEnd:
      return true;
    case ReadToEnd::kStopped:
      return fail("stopped by a signal");
    case ReadToEnd::kOverCap:
      return fail(capExceededText(cap_));
    case ReadToEnd::kFailed:
      return fail(std::strerror(source.error()));
    case ReadToEnd::kRefused:
      return fail(std::strerror(writeError));
  }
  return false;
}

}  // namespace envoi::delivery
