// Where each transfer of a run reads the attachment from. A regular file (or
// a folder, which fails when read) is opened anew for every transfer. A
// stream (a pipe, a FIFO or a device, or a regular file of size 0, as kernel
// files show theirs) is read once: a run with one recipient streams it
// straight from the source, without a copy; a run with several copies it
// once, at the first transfer, into an unlinked temporary file on disk, and
// every transfer reads that copy at a position of its own, never opening it
// by a name. Either way the stream gives at most the cap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/failure.hpp"
#include "delivery/message/attachment_stream.hpp"
#include "delivery/message/bounded_read.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::delivery {

class AttachmentSource {
 public:
  // `path` is the attachment's; `oneRecipient` says whether the run has
  // exactly one recipient. Waiting for and copying a pipe, a FIFO or a device
  // ends once `*stop` is not zero (when given); `cap` is the most a stream
  // gives, copied or not. Nothing is opened before the first transfer asks.
  AttachmentSource(std::string path, bool oneRecipient, const StopFlag* stop,
                   std::uint64_t cap = kStreamCap);
  AttachmentSource(const AttachmentSource&) = delete;
  AttachmentSource& operator=(const AttachmentSource&) = delete;

  // Returns the stream for the next transfer, positioned at its start, or
  // why it cannot be had: libcurl's text for a read
  // error (for an abort when a stop cut the wait or the copy short) and the
  // line of detail "Cannot read PATH: REASON" or "Cannot open PATH: REASON".
  // The stream is owned by the source and stays valid until the next call
  // or the source's end.
  Result<AttachmentStream*> streamForTransfer();

 private:
  enum class Kind {
    kUnknown,  // not looked at yet
    kFile,     // opened for every transfer
    kStream,   // read straight from the source, by one recipient's transfers
    kCopy,     // copied once, each transfer reading the copy
  };

  // The stream for the next transfer, or a failure with only the detail line.
  Result<AttachmentStream*> nextStream();
  // Copies `source` into copy_; the detail line when it cannot.
  Result<void> makeCopy(InputFile& source);
  // The stream on the opened source, read straight; the detail line when it
  // cannot be had.
  Result<AttachmentStream*> attachStream(InputFile source);
  // Opens the stream on a reader of its own of the copy; the detail line
  // when it cannot.
  Result<AttachmentStream*> openCopy();
  // Opens the stream on `path`; the detail line when it cannot be opened.
  Result<AttachmentStream*> openStream(const std::string& path);
  // A failure with `detail` as its line.
  static Failure detailed(std::string detail) { return Failure{"", std::move(detail)}; }

  std::string path_;
  bool oneRecipient_;
  const StopFlag* stop_;
  std::uint64_t cap_;
  Kind kind_ = Kind::kUnknown;
  std::unique_ptr<AttachmentStream> stream_;
  SpoolFile copy_;       // the copy of a source read once, for several recipients
  std::string failure_;  // the detail line once the source can no longer be had
};

}  // namespace envoi::delivery
