// Opening, streaming or copying the attachment for each transfer.
#include "delivery/message/attachment_source.hpp"

#include <curl/curl.h>

#include <utility>

namespace envoi::delivery {

AttachmentSource::AttachmentSource(std::string path, bool oneRecipient, const StopFlag* stop,
                                   std::uint64_t cap)
    : path_(std::move(path)), oneRecipient_(oneRecipient), stop_(stop), cap_(cap) {}

Result<AttachmentStream*> AttachmentSource::streamForTransfer() {
  Result<AttachmentStream*> stream = nextStream();
  if (stream) return stream;
  // A stop while the source was awaited or copied ends the transfer as a
  // stop during it would.
  Failure why = stream.failure();
  why.error =
      curl_easy_strerror(stopRequested(stop_) ? CURLE_ABORTED_BY_CALLBACK : CURLE_READ_ERROR);
  return why;
}

Result<AttachmentStream*> AttachmentSource::nextStream() {
  if (kind_ == Kind::kUnknown) {
    // The kind of what was opened, not of what the path named a moment
    // before. What cannot be opened is opened again per transfer, with its
    // own errors; so is a regular file.
    InputFile source;
    const bool once = source.open(path_).ok() && readingOf(source) != Reading::kSized;
    kind_ = !once ? Kind::kFile : oneRecipient_ ? Kind::kStream : Kind::kCopy;
    if (kind_ == Kind::kStream) return attachStream(std::move(source));
    if (kind_ == Kind::kCopy) {
      if (const Result<void> copied = makeCopy(source); !copied) {
        failure_ = copied.failure().detail;
        copy_ = SpoolFile();
      }
    }
  }
  if (!failure_.empty()) return detailed(failure_);
  switch (kind_) {
    case Kind::kStream:
      // Offered again from its start. A pipe or device can be only while
      // untouched: a server that failed before the message was sent has read
      // nothing of it.
      if (!stream_->rewind().ok() && stream_->started()) {
        failure_ = "Cannot read " + path_ + ": a pipe or device gives its bytes only once";
        return detailed(failure_);
      }
      return stream_.get();
    case Kind::kCopy:
      // A descriptor of its own for each transfer: its own position in the copy.
      return openCopy();
    default:
      return openStream(path_);
  }
}

Result<AttachmentStream*> AttachmentSource::openCopy() {
  stream_ = std::make_unique<AttachmentStream>();
  Result<InputFile> reader = copy_.reader();
  if (!reader)
    return detailed("Cannot read " + path_ + ": no copy to read: " + reader.failure().error);
  const Result<void> attached = stream_->attach(std::move(*reader), stop_, cap_);
  if (attached) return stream_.get();
  return detailed("Cannot read " + path_ + ": no copy to read: " + attached.failure().detail);
}

Result<AttachmentStream*> AttachmentSource::attachStream(InputFile source) {
  stream_ = std::make_unique<AttachmentStream>();
  const Result<void> attached = stream_->attach(std::move(source), stop_, cap_);
  if (attached) return stream_.get();
  failure_ = "Cannot open " + path_ + ": " + attached.failure().detail;
  return detailed(failure_);
}

Result<AttachmentStream*> AttachmentSource::openStream(const std::string& path) {
  stream_ = std::make_unique<AttachmentStream>();
  const Result<void> opened = stream_->open(path, stop_, cap_);
  if (opened) return stream_.get();
  return detailed("Cannot open " + path_ + ": " + opened.failure().detail);
}

Result<void> AttachmentSource::makeCopy(InputFile& source) {
  const auto fail = [this](const std::string& reason) {
    return detailed("Cannot read " + path_ + ": " + reason);
  };
  Result<SpoolFile> made = SpoolFile::make();
  if (!made) return fail("no temporary copy: " + made.failure().error);
  copy_ = std::move(*made);
  const auto write = [this](const char* data, std::size_t size) -> Result<void> {
    return copy_.writeAll(data, size);
  };
  std::uint64_t total = 0;
  // Only a stream is copied: it never changes size.
  const Result<void> copied = readToEnd(source, stop_, cap_, "copied", total, write);
  if (copied) return {};
  return fail(copied.failure().stopped ? "stopped by a signal" : copied.failure().error);
}

}  // namespace envoi::delivery
