// Input files: a FIFO or pipe is awaited without passing for empty, and a
// stop ends the wait.
#include "delivery/input_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/input_pipes.hpp"
#include "tests/scratch_dir.hpp"

namespace envoi::delivery {
namespace {

using namespace std::chrono_literals;

class InputFileTest : public envoi::testing::ScratchDir {
 protected:
  // Everything `file` gives until its end, or "<stopped>" / "<failed>".
  static std::string drain(InputFile& file, const StopFlag* stop) {
    std::string text;
    char buffer[4096];
    while (true) {
      std::size_t got = 0;
      switch (file.readSome(buffer, sizeof buffer, got, stop)) {
        case InputFile::ReadResult::kData:
          text.append(buffer, got);
          break;
        case InputFile::ReadResult::kEnd:
          return text;
        case InputFile::ReadResult::kStopped:
          return text + "<stopped>";
        case InputFile::ReadResult::kFailed:
          return text + "<failed>";
      }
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

TEST_F(InputFileTest, TheTemporaryFileIsUnnamedPrivateAndNotInherited) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  InputFile file = makeTemporaryFile();
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no name left in the folder";
  struct stat status {};
  ASSERT_EQ(fstat(static_cast<int>(file.native()), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(static_cast<int>(file.native()), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::write(static_cast<int>(file.native()), "x", 1), 1);
}

}  // namespace
}  // namespace envoi::delivery
