// Opening, streaming or copying the attachment for each transfer.
#include "delivery/attachment_source.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace envoi::delivery {

AttachmentSource::AttachmentSource(std::string path, bool oneRecipient, const StopFlag* stop,
                                   std::uint64_t cap)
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
    // The kind of what was opened, not of what the path named a moment
    // before. What cannot be opened is opened again per transfer, with its
    // own errors; so is a regular file.
    InputFile source;
    source.open(path_);
    const bool once = source.isOpen() && readingOf(source) != Reading::kSized;
    kind_ = !once ? Kind::kFile : oneRecipient_ ? Kind::kStream : Kind::kCopy;
    if (kind_ == Kind::kStream) return attachStream(std::move(source), detail);
    if (kind_ == Kind::kCopy && !makeCopy(source)) copy_ = SpoolFile();
  }
  if (!failure_.empty()) {
    detail = failure_;
    return nullptr;
  }
  switch (kind_) {
    case Kind::kStream:
      // Offered again from its start. A pipe or device can be only while
      // untouched: a server that failed before the message was sent has read
      // nothing of it.
      if (!stream_->rewind() && stream_->started()) {
        failure_ = "Cannot read " + path_ + ": a pipe or device gives its bytes only once";
        detail = failure_;
        return nullptr;
      }
      return stream_.get();
    case Kind::kCopy:
      // A descriptor of its own for each transfer: its own position in the copy.
      return openCopy(detail);
    default:
      return openStream(path_, detail);
  }
}

AttachmentStream* AttachmentSource::openCopy(std::string& detail) {
  stream_ = std::make_unique<AttachmentStream>();
  if (stream_->attach(copy_.reader(), stop_, cap_)) return stream_.get();
  detail = "Cannot read " + path_ + ": no copy to read: " + stream_->reason();
  return nullptr;
}

AttachmentStream* AttachmentSource::attachStream(InputFile source, std::string& detail) {
  stream_ = std::make_unique<AttachmentStream>();
  if (stream_->attach(std::move(source), stop_, cap_)) return stream_.get();
  failure_ = "Cannot open " + path_ + ": " + stream_->reason();
  detail = failure_;
  return nullptr;
}

AttachmentStream* AttachmentSource::openStream(const std::string& path, std::string& detail) {
  stream_ = std::make_unique<AttachmentStream>();
  if (stream_->open(path, stop_, cap_)) return stream_.get();
  detail = "Cannot open " + path_ + ": " + stream_->reason();
  return nullptr;
}

bool AttachmentSource::makeCopy(InputFile& source) {
  const auto fail = [this](const std::string& reason) {
    failure_ = "Cannot read " + path_ + ": " + reason;
    return false;
  };
  copy_ = SpoolFile::make();
  if (!copy_.isOpen()) return fail(std::string("no temporary copy: ") + std::strerror(errno));
  const auto write = [this](const char* data, std::size_t size) {
    return copy_.writeAll(data, size);
  };
  std::uint64_t total = 0;
  switch (readToEnd(source, stop_, cap_, total, write)) {
    case ReadToEnd::kEnd:
      return true;
    case ReadToEnd::kStopped:
      return fail("stopped by a signal");
    case ReadToEnd::kOverCap:
      return fail(capExceededText(cap_, readingOf(source)));
    case ReadToEnd::kGrew:  // only a stream is copied
      return fail(sizeChangedText("copied", source.regularSize(), static_cast<long long>(total)));
    case ReadToEnd::kFailed:
      return fail(std::strerror(source.error()));
    case ReadToEnd::kRefused:
      return fail(std::strerror(copy_.error()));
  }
  return false;
}

}  // namespace envoi::delivery
