// Reading and encoding the attachment in blocks.
#include "delivery/message/attachment_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "delivery/message/pending_text.hpp"

namespace envoi::delivery {

Result<void> AttachmentStream::open(const std::string& path, const StopFlag* stop,
                                    std::uint64_t cap) {
  InputFile file;
  const Result<void> opened = file.open(path);
  const Result<void> attached = attach(std::move(file), stop, cap);
  if (opened) return attached;
  end(Failure{"", opened.failure().error});
  return state_;
}

Result<void> AttachmentStream::attach(InputFile file, const StopFlag* stop, std::uint64_t cap) {
  state_ = {};
  started_ = false;
  stop_ = stop;
  cap_ = cap;
  file_ = std::move(file);
  if (!file_.isOpen()) {
    end(Failure{"", std::strerror(EBADF)});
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
    const Result<std::size_t> got =
        file_.readSome(block_.data() + filled, block_.size() - filled, stop_);
    if (!got) {
      end(got.failure().stopped ? Failure::stop() : Failure{"", got.failure().error});
      return false;
    }
    if (*got == 0) {
      ended_ = true;
    } else {
      started_ = true;
      filled += *got;
      read_ += static_cast<long long>(*got);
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
  if (const Result<void> back = started_ ? file_.rewind() : Result<void>(); !back) {
    end(Failure{"", back.failure().error});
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
