// The attachment stream: the file's base64 text, whatever the size of the reads.
#include "delivery/message/attachment_stream.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/scratch_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include <chrono>

#include "tests/input_pipes.hpp"
#endif

namespace envoi::delivery {
namespace {

class AttachmentStreamTest : public envoi::testing::ScratchDir {
 protected:
  std::string write(const std::string& name, const std::vector<unsigned char>& data) {
    return ScratchDir::write(name, std::string(data.begin(), data.end()));
  }
};

std::vector<unsigned char> pattern(std::size_t size) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + i / 251);
  return data;
}

std::string encodeAtOnce(const std::vector<unsigned char>& data) {
  Base64LineEncoder encoder;
  std::string text;
  encoder.encode(data.data(), data.size(), text);
  encoder.finish(text);
  return text;
}

// Everything the stream hands over, read `chunk` bytes at a time.
std::string drain(AttachmentStream& stream, std::size_t chunk) {
  std::string text;
  std::vector<char> buffer(chunk);
  while (true) {
    const Result<std::size_t> copied = stream.read(buffer.data(), buffer.size());
    if (!copied) {
      ADD_FAILURE() << copied.failure().detail;
      return text;
    }
    if (*copied == 0) return text;
    EXPECT_LE(*copied, chunk);
    text.append(buffer.data(), *copied);
  }
}

TEST_F(AttachmentStreamTest, HandsOverTheWholeTextWhateverTheReadSize) {
  constexpr std::size_t block = AttachmentStream::kBlockSize;
  const std::size_t sizes[] = {0, 1, 57, block - 1, block, block + 1, 3 * block + 2};
  const std::size_t chunks[] = {1, 7, 78, 65536, 1 << 20};
  for (const std::size_t size : sizes) {
    const auto data = pattern(size);
    const std::string path = write("file-" + std::to_string(size), data);
    const std::string expected = encodeAtOnce(data);
    for (const std::size_t chunk : chunks) {
      if (chunk == 1 && size > block) continue;  // slow, and nothing the 7-byte reads miss
      SCOPED_TRACE("size " + std::to_string(size) + ", reads of " + std::to_string(chunk));
      AttachmentStream stream;
      ASSERT_TRUE(stream.open(path));
      EXPECT_EQ(drain(stream, chunk), expected);
    }
  }
}

TEST_F(AttachmentStreamTest, RewindStartsTheTextOver) {
  const auto data = pattern(2 * AttachmentStream::kBlockSize + 100);
  const std::string expected = encodeAtOnce(data);
  AttachmentStream stream;
  ASSERT_TRUE(stream.open(write("f.bin", data)));
  std::vector<char> buffer(100000);
  ASSERT_TRUE(stream.read(buffer.data(), buffer.size()));
  ASSERT_TRUE(stream.rewind());
  EXPECT_EQ(drain(stream, 4096), expected);
  ASSERT_TRUE(stream.rewind());
  EXPECT_EQ(drain(stream, 65536), expected);
}

TEST_F(AttachmentStreamTest, MissingFileAndFolderFailWithAReason) {
  AttachmentStream missing;
  const Result<void> opened = missing.open(dir_ + "/no-such-file");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().detail, std::strerror(ENOENT));
  EXPECT_FALSE(missing.rewind()) << "stays failed";

  // A folder opens like a file; reading it is what fails.
  AttachmentStream folder;
  ASSERT_TRUE(folder.open(dir_));
  char buffer[64];
  const Result<std::size_t> read = folder.read(buffer, sizeof buffer);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.failure().stopped);
  EXPECT_EQ(read.failure().detail, std::strerror(EISDIR));
  const Result<std::size_t> again = folder.read(buffer, sizeof buffer);
  ASSERT_FALSE(again) << "stays failed";
  EXPECT_EQ(again.failure().detail, std::strerror(EISDIR));
  const Result<void> rewound = folder.rewind();
  ASSERT_FALSE(rewound);
  EXPECT_EQ(rewound.failure().detail, std::strerror(EISDIR));
}

// A regular file that is cut short or grows while it is sent must not pass
// for the file it was when it was opened.
TEST_F(AttachmentStreamTest, AFileThatChangesSizeWhileReadFails) {
  const std::size_t size = 3 * AttachmentStream::kBlockSize;
  for (const long long change : {-static_cast<long long>(size) / 2, 1000LL}) {
    SCOPED_TRACE(change);
    const std::string path = write("changing.bin", pattern(size));
    AttachmentStream stream;
    ASSERT_TRUE(stream.open(path));
    std::vector<char> buffer(AttachmentStream::kBlockSize);
    ASSERT_TRUE(stream.read(buffer.data(), buffer.size()));
    std::filesystem::resize_file(
        path, static_cast<std::uintmax_t>(static_cast<long long>(size) + change));
    Result<std::size_t> copied = std::size_t{0};
    do {
      copied = stream.read(buffer.data(), buffer.size());
    } while (copied && *copied > 0);
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.failure().detail.find("the file changed while it was sent"), std::string::npos)
        << copied.failure().detail;
  }
}

#ifndef _WIN32
// A stop while a FIFO is awaited is a stop, not a failure, and stays one.
TEST_F(AttachmentStreamTest, AStopWhileAFifoIsAwaitedEndsTheReading) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  StopFlag stop{0};
  AttachmentStream stream;
  ASSERT_TRUE(stream.open(path, &stop));
  char buffer[64];
  {
    const envoi::testing::LateStop late(stop, std::chrono::milliseconds(300));
    const Result<std::size_t> read = stream.read(buffer, sizeof buffer);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.failure().stopped);
    EXPECT_EQ(read.failure().detail, "");
  }
  EXPECT_TRUE(stream.read(buffer, sizeof buffer).failure().stopped);
  EXPECT_TRUE(stream.rewind().failure().stopped);
}
#endif

}  // namespace
}  // namespace envoi::delivery
