// What the Windows side of the platform does with files, pipes and the
// process's own command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/boundary.hpp"
#include "platform/input_file.hpp"
#include "platform/process.hpp"
#include "platform/windows/console_events.hpp"
#include "tests/scratch_dir.hpp"

namespace envoi::platform {
namespace {

using WindowsFiles = envoi::testing::ScratchDir;

std::string readAll(InputFile& file) {
  std::string text;
  char block[4096];
  for (Result<std::size_t> got = file.readSome(block, sizeof block, nullptr); got && *got > 0;
       got = file.readSome(block, sizeof block, nullptr))
    text.append(block, *got);
  return text;
}

// Text mode would end the body at 0x1A and turn "\r\r\n" into "\r\n".
TEST_F(WindowsFiles, ABodyIsReadInBinaryUnderAUtf8Name) {
  const std::string content("one\x1a two\r\r\nthree\rfour\r\n\0end", 27);
  const std::string path = write(
      "b\xc3\xbc"
      "cher-\xe2\x82\xac.txt",
      content);
  EXPECT_EQ(envoi::app::readWholeFile(path), content);
  InputFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_FALSE(file.streams());
  EXPECT_EQ(file.regularSize(), static_cast<long long>(content.size()));
}

TEST_F(WindowsFiles, APipeStreamsAndEndsWhenItsWriterCloses) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  InputFile file(reinterpret_cast<InputFile::Handle>(reader));
  EXPECT_TRUE(file.streams());
  EXPECT_EQ(file.regularSize(), -1);
  std::thread produce([writer] {
    Sleep(100);  // the reader waits first
    DWORD wrote = 0;
    WriteFile(writer, "late\x1a bytes", 11, &wrote, nullptr);
    CloseHandle(writer);
  });
  EXPECT_EQ(readAll(file), std::string("late\x1a bytes"));
  produce.join();
}

TEST_F(WindowsFiles, AStopEndsTheWaitForASilentPipe) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  InputFile file(reinterpret_cast<InputFile::Handle>(reader));
  StopFlag stop{0};
  std::thread late([&stop] {
    Sleep(200);
    stop = 1;
  });
  char byte = 0;
  const Result<std::size_t> got = file.readSome(&byte, 1, &stop);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.failure().stopped);
  late.join();
  CloseHandle(writer);
}

TEST_F(WindowsFiles, EachReaderOfTheTemporaryFileHasItsOwnPosition) {
  Result<SpoolFile> copy = SpoolFile::make();
  ASSERT_TRUE(copy) << copy.failure().error;
  ASSERT_TRUE(copy->writeAll("0123456789", 10));
  Result<InputFile> reader = copy->reader();
  Result<InputFile> second = copy->reader();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(second);
  InputFile& first = *reader;
  char block[4] = {};
  const Result<std::size_t> got = first.readSome(block, 4, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(block, *got), "0123");
  EXPECT_EQ(readAll(*second), "0123456789");
  EXPECT_EQ(readAll(first), "456789");
  ASSERT_TRUE(first.rewind());
  EXPECT_EQ(readAll(first), "0123456789");
}

TEST_F(WindowsFiles, AMissingFileIsNamedAsOnLinux) {
  InputFile file;
  const Result<void> opened = file.open(dir_ + "/missing");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().error, std::strerror(ENOENT));
}

// What other processes read of this one: its command line. The test's own
// arguments are whatever the runner gave it; the first one is hidden.
TEST(WindowsCommandLine, HiddenArgumentsLeaveTheParameterBlock) {
  int argc = 0;
  char** argv = nullptr;
  char* none[] = {nullptr};
  argv = none;
  const std::vector<std::string> before = programArguments(argc, argv);
  ASSERT_GE(before.size(), 2u) << "run with at least one argument";
  hideArguments(argc, argv, {1});
  const std::vector<std::string> after = programArguments(argc, argv);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1].find_first_not_of('x'), std::string::npos) << after[1];
  EXPECT_FALSE(after[1].empty());
  for (std::size_t i = 2; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]);
}

// Each row: console events in order, the handler's answer to each, the stop
// flag after them.
TEST(ConsoleEvents, TheFirstStopRequestIsHeardTheNextEndsALogoffIsNone) {
  using A = ConsoleEventAnswer;
  struct Case {
    const char* name;
    std::vector<DWORD> events;
    std::vector<A> answers;
    int stop;
  };
  const Case cases[] = {
      {"Ctrl+C, then Ctrl+Break", {CTRL_C_EVENT, CTRL_BREAK_EVENT}, {A::kStop, A::kEnd}, 1},
      {"Ctrl+Break", {CTRL_BREAK_EVENT}, {A::kStop}, CTRL_BREAK_EVENT + 1},
      {"closing, then Ctrl+C", {CTRL_CLOSE_EVENT, CTRL_C_EVENT}, {A::kStop, A::kEnd}, 3},
      {"shutdown", {CTRL_SHUTDOWN_EVENT}, {A::kStop}, CTRL_SHUTDOWN_EVENT + 1},
      {"logoffs", {CTRL_LOGOFF_EVENT, CTRL_LOGOFF_EVENT}, {A::kIgnore, A::kIgnore}, 0},
      {"a logoff leaves the first Ctrl+C its summary",
       {CTRL_LOGOFF_EVENT, CTRL_C_EVENT, CTRL_LOGOFF_EVENT, CTRL_C_EVENT},
       {A::kIgnore, A::kStop, A::kIgnore, A::kEnd},
       1},
      {"an unknown event", {42, CTRL_C_EVENT}, {A::kPassOn, A::kStop}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopFlag stop{0};
    std::atomic<int> requests{0};
    std::vector<A> answers;
    for (const DWORD event : c.events) answers.push_back(answerConsoleEvent(event, stop, requests));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(stop.load(), c.stop);
  }
}

}  // namespace
}  // namespace envoi::platform
