// Reading and encoding the attachment in blocks.
#include "delivery/attachment_stream.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace envoi::delivery {

bool AttachmentStream::open(const std::string& path) {
  // "e": the descriptor is not inherited by anything this process starts.
  file_.reset(std::fopen(path.c_str(), "rbe"));
  reason_.clear();
  if (!file_) {
    reason_ = std::strerror(errno);
    return false;
  }
  // A regular file's size is its promise: it must still hold when the end is read.
  struct stat status {};
  expected_ = -1;
  // (Size 0 promises nothing: kernel files such as those in /proc have it.)
  if (fstat(fileno(file_.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    expected_ = static_cast<long long>(status.st_size);
  // Blocks are read straight into block_; a stdio buffer would only copy them once more.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  block_.resize(kBlockSize);
  startOver();
  return true;
}

bool AttachmentStream::read(char* buffer, std::size_t size, std::size_t& copied) {
  copied = 0;
  if (failed()) return false;
  while (copied < size) {
    if (taken_ == text_.size()) {
      if (ended_) break;
      if (!refill()) return false;
      continue;
    }
    const std::size_t n = std::min(size - copied, text_.size() - taken_);
    std::memcpy(buffer + copied, text_.data() + taken_, n);
    taken_ += n;
    copied += n;
  }
  return true;
}

bool AttachmentStream::refill() {
  text_.clear();
  taken_ = 0;
  const std::size_t got = std::fread(block_.data(), 1, block_.size(), file_.get());
  if (got < block_.size() && std::ferror(file_.get())) {
    reason_ = std::strerror(errno);
    return false;
  }
  read_ += static_cast<long long>(got);
  if (expected_ >= 0 && (read_ > expected_ || (got < block_.size() && read_ != expected_))) {
    reason_ = "the file changed while it was sent (" + std::to_string(expected_) +
              " bytes when it was opened, " + std::to_string(read_) + " read)";
    return false;
  }
  encoder_.encode(block_.data(), got, text_);
  if (got < block_.size()) {
    encoder_.finish(text_);
    ended_ = true;
  }
  return true;
}

bool AttachmentStream::rewind() {
  if (!file_ || failed()) return false;
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
    reason_ = std::strerror(errno);
    return false;
  }
  startOver();
  return true;
}

void AttachmentStream::startOver() noexcept {
  encoder_.reset();
  read_ = 0;
  text_.clear();
  taken_ = 0;
  ended_ = false;
}

}  // namespace envoi::delivery
