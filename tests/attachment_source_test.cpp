// The attachment source: what each transfer of a run reads, for every kind
// of file, and a copy that stops at its cap.
#include "delivery/message/attachment_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "tests/input_pipes.hpp"
#include "tests/scratch_dir.hpp"

namespace envoi::delivery {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + i / 251);
  return data;
}

std::string encoded(const std::string& data) {
  Base64LineEncoder encoder;
  std::string text;
  encoder.encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), text);
  encoder.finish(text);
  return text;
}

// All the text of `stream`, or what went wrong.
std::string drain(AttachmentStream& stream) {
  std::string text;
  char buffer[65536];
  while (true) {
    const Result<std::size_t> copied = stream.read(buffer, sizeof buffer);
    if (!copied) return "<" + copied.failure().detail + ">";
    if (*copied == 0) return text;
    text.append(buffer, *copied);
  }
}

class AttachmentSourceTest : public envoi::testing::ScratchDir {
 protected:
  // The next transfer's stream, or nullptr with `why` set.
  static AttachmentStream* next(AttachmentSource& source, Failure& why) {
    Result<AttachmentStream*> stream = source.streamForTransfer();
    if (stream) return *stream;
    why = stream.failure();
    return nullptr;
  }
};

TEST_F(AttachmentSourceTest, EveryTransferGetsTheWholeAttachment) {
  const std::string data = pattern(3 * AttachmentStream::kBlockSize + 5);
  struct Case {
    const char* name;
    bool regular;  // a file on disk, else a pipe
    bool oneRecipient;
    int transfers;
  };
  const Case cases[] = {
      {"regular file, several recipients", true, false, 3},
      {"regular file, one recipient", true, true, 2},
      {"pipe, several recipients: copied once", false, false, 3},
      {"pipe, one recipient: streamed", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<envoi::testing::FedPipe> pipe;
    std::string path;
    if (c.regular) {
      path = write("data.bin", data);
    } else {
      pipe = std::make_unique<envoi::testing::FedPipe>(data);
      path = pipe->path();
    }
    AttachmentSource source(path, c.oneRecipient, nullptr);
    for (int i = 0; i < c.transfers; ++i) {
      Failure why;
      AttachmentStream* stream = next(source, why);
      ASSERT_NE(stream, nullptr) << why.detail;
      EXPECT_EQ(drain(*stream), encoded(data)) << "transfer " << i;
    }
  }
}

TEST_F(AttachmentSourceTest, AFifoForOneRecipientIsStreamedAndOfferedAgainOnlyUntouched) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  AttachmentSource source(path, true, nullptr);
  Failure why;
  // No writer yet: a copy would wait for one, the stream is handed out at once.
  AttachmentStream* first = next(source, why);
  ASSERT_NE(first, nullptr) << why.detail;
  EXPECT_TRUE(first->rewind()) << "nothing read yet: libcurl may rewind at the start";
  EXPECT_EQ(next(source, why), first) << "a server that read nothing";

  std::thread writer([&path] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "fifo bytes", 10), 10);
    ::close(fd);
  });
  EXPECT_EQ(drain(*first), encoded("fifo bytes"));
  writer.join();
  EXPECT_FALSE(first->rewind()) << "its bytes are gone";

  EXPECT_EQ(next(source, why), nullptr);
  EXPECT_EQ(why.detail, "Cannot read " + path + ": a pipe or device gives its bytes only once");
}

TEST_F(AttachmentSourceTest, TheCopyRewindsLikeAFile) {
  const std::string data = pattern(2 * AttachmentStream::kBlockSize);
  const envoi::testing::FedPipe pipe(data);
  AttachmentSource source(pipe.path(), false, nullptr);
  Failure why;
  AttachmentStream* stream = next(source, why);
  ASSERT_NE(stream, nullptr) << why.detail;
  char buffer[1000];
  ASSERT_TRUE(stream->read(buffer, sizeof buffer));
  const Result<void> rewound = stream->rewind();
  ASSERT_TRUE(rewound) << rewound.failure().detail;
  EXPECT_EQ(drain(*stream), encoded(data));
}

// Copied for several recipients or streamed to one, a stream gives at most
// the cap: a pipe, and a kernel file that shows a size of 0.
TEST_F(AttachmentSourceTest, AStreamStopsAtItsCapCopiedOrNot) {
  struct Case {
    std::size_t size;  // what the pipe gives; 0: the process's status, a KiB or two
    std::uint64_t cap;
    const char* over;  // the reason past the cap; null: within it
  };
  const Case cases[] = {{100000, 100000, nullptr},
                        {100001, 100000, "more than 100000 bytes from a pipe or device"},
                        {400000, 100000, "more than 100000 bytes from a pipe or device"},
                        {0, 1000, "more than 1000 bytes from a file of size 0"}};
  for (const Case& c : cases) {
    for (const bool oneRecipient : {false, true}) {
      SCOPED_TRACE(std::to_string(c.size) + (oneRecipient ? ", streamed" : ", copied"));
      std::unique_ptr<envoi::testing::FedPipe> pipe;
      if (c.size > 0) pipe = std::make_unique<envoi::testing::FedPipe>(pattern(c.size));
      const std::string path = pipe ? pipe->path() : "/proc/self/status";
      AttachmentSource source(path, oneRecipient, nullptr, c.cap);
      // A copy fails every transfer; a stream fails while it is read.
      for (int i = 0; i < (oneRecipient ? 1 : 2); ++i) {
        Failure why;
        AttachmentStream* stream = next(source, why);
        const std::string got = stream != nullptr ? drain(*stream) : why.detail;
        if (c.over == nullptr) {
          EXPECT_EQ(got, encoded(pattern(c.size)));
        } else {
          EXPECT_EQ(got, oneRecipient ? "<" + std::string(c.over) + ">"
                                      : "Cannot read " + path + ": " + c.over);
        }
      }
    }
  }
}

TEST_F(AttachmentSourceTest, AStopEndsTheWaitForAFifoToCopy) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  envoi::delivery::StopFlag stop{0};
  AttachmentSource source(path, false, &stop);
  Failure why;
  {
    const envoi::testing::LateStop late(stop, 300ms);
    EXPECT_EQ(next(source, why), nullptr);
  }
  EXPECT_EQ(why.detail, "Cannot read " + path + ": stopped by a signal");
}

TEST_F(AttachmentSourceTest, WhatCannotBeOpenedFailsEveryTransfer) {
  const std::string missing = dir_ + "/missing.pdf";
  for (const bool oneRecipient : {true, false}) {
    AttachmentSource source(missing, oneRecipient, nullptr);
    for (int i = 0; i < 2; ++i) {
      Failure why;
      EXPECT_EQ(next(source, why), nullptr);
      EXPECT_EQ(why.detail, "Cannot open " + missing + ": " + std::strerror(ENOENT));
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
