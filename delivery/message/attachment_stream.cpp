// Reading and encoding the attachment in blocks.
#include "delivery/message/attachment_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "delivery/message/pending_text.hpp"

namespace envoi::delivery {

Result<void> AttachmentStream::open(const std::string& path, const StopFlag* stop,
                                    std::uint64_t cap) {
  InputFile file;
  file.open(path);
  return attach(std::move(file), stop, cap);
}

Result<void> AttachmentStream::attach(InputFile file, const StopFlag* stop, std::uint64_t cap) {
  state_ = {};
  started_ = false;
  stop_ = stop;
  cap_ = cap;
  file_ = std::move(file);
  if (!file_.isOpen()) {
    end(Failure{"", inputErrorText(errno)});
    return state_;
  }
  // A regular file's size is its promise: it must still hold when the end is
  // read. Kernel files such as those in /proc show a size of 0 and promise
  // nothing: they are held to the cap instead, as a pipe is.
  reading_ = readingOf(file_);
  expected_ = reading_ == Reading::kSized ? file_.regularSize() : -1;
  block_.resize(kBlockSize);
  startOver();
  return {};
}

Result<std::size_t> AttachmentStream::read(char* buffer, std::size_t size) {
  if (!state_) return state_.failure();
  std::size_t copied = 0;
  if (!copyPending(
          text_, taken_, buffer, size, copied, [this] { return ended_; },
          [this] { return refill(); }))
    return state_.failure();
  return copied;
}

bool AttachmentStream::refill() {
  text_.clear();
  taken_ = 0;
  // The block is filled whole, as a pipe's bytes trickle in, so that only
  // the last one can end short of a line.
  std::size_t filled = 0;
  while (filled < block_.size() && !ended_) {
    std::size_t got = 0;
    switch (file_.readSome(block_.data() + filled, block_.size() - filled, got, stop_)) {
      case InputFile::ReadResult::kData:
        started_ = true;
        filled += got;
        read_ += static_cast<long long>(got);
        break;
      case InputFile::ReadResult::kEnd:
        ended_ = true;
        break;
      case InputFile::ReadResult::kStopped:
        end(Failure::stop());
        return false;
      case InputFile::ReadResult::kFailed:
        end(Failure{"", inputErrorText(file_.error())});
        return false;
    }
    if (!withinBounds()) return false;
  }
  encoder_.encode(block_.data(), filled, text_);
  if (ended_) encoder_.finish(text_);
  return true;
}

bool AttachmentStream::withinBounds() {
  if (reading_ != Reading::kSized) {
    if (static_cast<std::uint64_t>(read_) <= cap_) return true;
    end(Failure{"", capExceededText(cap_, reading_)});
    return false;
  }
  if (expected_ < 0 || (read_ <= expected_ && (!ended_ || read_ == expected_))) return true;
  end(Failure{"", sizeChangedText("sent", expected_, read_)});
  return false;
}

Result<void> AttachmentStream::rewind() {
  if (!state_) return state_;
  if (!file_.isOpen()) return Failure{"", "the file is not open"};
  // Nothing read yet: the file is at its start already, whatever its kind.
  if (started_ && !file_.rewind()) {
    end(Failure{"", inputErrorText(file_.error())});
    return state_;
  }
  startOver();
  return {};
}

void AttachmentStream::startOver() noexcept {
  encoder_.reset();
  read_ = 0;
  text_.clear();
  taken_ = 0;
  ended_ = false;
}

}  // namespace envoi::delivery
