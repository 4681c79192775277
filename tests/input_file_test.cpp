// Input files: a FIFO or pipe is awaited without passing for empty, and a
// stop ends the wait; what is read as a stream, and the bounds of reading to
// the end; readers of one file at positions of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "delivery/message/bounded_read.hpp"
#include "tests/input_pipes.hpp"
#include "tests/scratch_dir.hpp"

namespace envoi::delivery {
namespace {

using namespace std::chrono_literals;

// The descriptors this process has open, as /proc lists them (less the one
// the listing itself used).
std::set<int> openDescriptors() {
  std::set<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    listed.insert(std::stoi(entry.path().filename().string()));
  std::set<int> open;
  for (const int fd : listed)
    if (fcntl(fd, F_GETFD) != -1) open.insert(fd);
  return open;
}

// The one descriptor opened by `make()`; -1 when it opened not exactly one.
template <typename Make>
int descriptorOpenedBy(Make make) {
  const std::set<int> before = openDescriptors();
  make();
  std::set<int> opened = openDescriptors();
  for (const int fd : before) opened.erase(fd);
  return opened.size() == 1 ? *opened.begin() : -1;
}

class InputFileTest : public envoi::testing::ScratchDir {
 protected:
  // Everything `file` gives until its end, or "<stopped>" / "<failed>".
  static std::string drain(InputFile& file, const StopFlag* stop) {
    std::string text;
    char buffer[4096];
    while (true) {
      const Result<std::size_t> got = file.readSome(buffer, sizeof buffer, stop);
      if (!got) return text + (got.failure().stopped ? "<stopped>" : "<failed>");
      if (*got == 0) return text;
      text.append(buffer, *got);
    }
  }

  std::string makeFifo() {
    const std::string path = dir_ + "/fifo";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST_F(InputFileTest, AFifoIsAwaitedUntilItsWriterComes) {
  const std::string path = makeFifo();
  InputFile file;
  ASSERT_TRUE(file.open(path)) << "opens at once, without a writer";
  EXPECT_TRUE(file.streams());
  std::thread writer([&path] {
    std::this_thread::sleep_for(300ms);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "late", 4), 4);
    ::close(fd);
  });
  envoi::delivery::StopFlag stop{0};
  EXPECT_EQ(drain(file, &stop), "late");
  writer.join();
}

TEST_F(InputFileTest, AStopEndsTheWaitForAWriterOrForBytes) {
  envoi::delivery::StopFlag stop{0};
  {
    const std::string path = makeFifo();
    InputFile file;
    ASSERT_TRUE(file.open(path));
    const envoi::testing::LateStop late(stop, 300ms);
    EXPECT_EQ(drain(file, &stop), "<stopped>");
  }
  // A pipe whose writer is there but silent.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "some", 4), 4);
  stop = 0;
  InputFile file;
  ASSERT_TRUE(file.open("/proc/self/fd/" + std::to_string(ends[0])));
  {
    const envoi::testing::LateStop late(stop, 300ms);
    EXPECT_EQ(drain(file, &stop), "some<stopped>");
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(InputFileTest, APipeWhoseWriterIsGoneGivesItsBytesAndEnds) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "left", 4), 4);
  ::close(ends[1]);
  InputFile file;
  ASSERT_TRUE(file.open("/proc/self/fd/" + std::to_string(ends[0])));
  EXPECT_EQ(drain(file, nullptr), "left");
  ::close(ends[0]);
}

TEST(Reading, FilesOfSizeZeroAreReadAsStreams) {
  struct Case {
    bool streams;
    long long size;
    Reading reading;
  };
  const Case cases[] = {{true, -1, Reading::kPipe},
                        {false, 0, Reading::kZeroSize},
                        {false, 1, Reading::kSized},
                        {false, -1, Reading::kSized}};  // a folder
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.streams) + " " + std::to_string(c.size));
    EXPECT_EQ(readingOf(c.streams, c.size), c.reading);
  }
}

TEST(Reading, TheCapNamesWhatGaveTooMuch) {
  struct Case {
    std::uint64_t cap;
    Reading reading;
    const char* text;
  };
  const Case cases[] = {
      {kStreamCap, Reading::kPipe, "more than 256 MiB from a pipe or device"},
      {kStreamCap, Reading::kZeroSize, "more than 256 MiB from a file of size 0"},
      {100000, Reading::kPipe, "more than 100000 bytes from a pipe or device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(capExceededText(c.cap, c.reading), c.text);
  }
}

TEST_F(InputFileTest, KernelFilesShowSizeZero) {
  const std::pair<std::string, Reading> cases[] = {
      {write("text", "abc"), Reading::kSized},
      {write("empty", ""), Reading::kZeroSize},
      {"/proc/self/pagemap", Reading::kZeroSize},
      {"/proc/self/status", Reading::kZeroSize},
      {"/dev/null", Reading::kPipe},
      {dir_, Reading::kSized},
  };
  for (const auto& [path, reading] : cases) {
    SCOPED_TRACE(path);
    InputFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(readingOf(file), reading);
  }
}

// A regular file gives no more than its size when reading began, a file of
// size 0 no more than the cap; what passes either is never handed over.
// (Kernel files here give a few KiB: a failure never reads without end.)
TEST_F(InputFileTest, ReadingToTheEndKeepsWithinBounds) {
  constexpr std::uint64_t cap = 1000;
  const std::string grows = write("grows", std::string(70000, 'g'));
  struct Case {
    std::string path;
    std::string error;     // the reading's; empty: done
    std::uint64_t handed;  // at most this many bytes handed over
  };
  const Case cases[] = {
      {grows, "the file changed while it was read (70000 bytes when it was opened, ", 70000},
      {"/proc/self/status", "more than 1000 bytes from a file of size 0", cap},
      {write("empty", ""), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InputFile file;
    ASSERT_TRUE(file.open(c.path));
    std::uint64_t handed = 0;
    std::uint64_t total = 0;
    const auto take = [&](const char*, std::size_t size) -> Result<void> {
      // The file grows as it is read, as a log that is still written does.
      if (handed == 0 && c.path == grows)
        std::ofstream(grows, std::ios::app) << std::string(70000, 'h');
      handed += size;
      return {};
    };
    const Result<void> read = readToEnd(file, nullptr, cap, "read", total, take);
    EXPECT_EQ(read.ok(), c.error.empty());
    if (!read) {
      EXPECT_EQ(read.failure().error.substr(0, c.error.size()), c.error);
    }
    EXPECT_LE(handed, c.handed);
    EXPECT_GE(total, handed);
  }
}

TEST_F(InputFileTest, EachReaderOfTheTemporaryFileHasItsOwnPosition) {
  Result<SpoolFile> made = SpoolFile::make();
  ASSERT_TRUE(made) << made.failure().error;
  SpoolFile& copy = *made;
  ASSERT_TRUE(copy.writeAll("01234", 5));
  InputFile first;
  EXPECT_NE(descriptorOpenedBy([&] { first = copy.reader().value(); }), -1)
      << "a descriptor of its own";
  ASSERT_TRUE(copy.writeAll("56789", 5)) << "a reader leaves the writer where it was";
  Result<InputFile> second = copy.reader();
  ASSERT_TRUE(first.isOpen());
  ASSERT_TRUE(second);
  char block[4] = {};
  const Result<std::size_t> got = first.readSome(block, 4, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(block, *got), "0123");
  EXPECT_EQ(drain(*second, nullptr), "0123456789");
  EXPECT_EQ(drain(first, nullptr), "456789");
  ASSERT_TRUE(first.rewind());
  EXPECT_EQ(drain(first, nullptr), "0123456789");
}

TEST_F(InputFileTest, TheTemporaryFileIsUnnamedPrivateAndNotInherited) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  SpoolFile file;
  const int fd = descriptorOpenedBy([&] {
    Result<SpoolFile> made = SpoolFile::make();
    if (made) file = std::move(*made);
  });
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(file.isOpen());
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no name left in the folder";
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::write(fd, "x", 1), 1);
}

}  // namespace
}  // namespace envoi::delivery
