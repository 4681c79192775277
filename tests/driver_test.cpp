// The run driver's bookkeeping, with fake seams, and its text helpers.
#include "app/driver.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "app/boundary.hpp"
#include "delivery/message/shown_text.hpp"
#include "tests/argv.hpp"
#include "tests/scratch_dir.hpp"

// Pipes and FIFOs as Linux makes them.
#ifndef _WIN32
#include <sys/stat.h>

#include "tests/input_pipes.hpp"
#endif

namespace envoi::app {
namespace {

using namespace std::chrono_literals;

struct SplitCase {
  std::string text;
  std::vector<std::string> pieces;
};

TEST(SplitList, TrimsAndDropsEmptyPieces) {
  const SplitCase cases[] = {
      {"", {}},
      {" ; , ", {}},
      {"A;", {"A"}},
      {";A", {"A"}},
      {"A;;B", {"A", "B"}},
      {"A ,, B", {"A", "B"}},
      {" \t\r\nA\n ", {"A"}},
      {"A B", {"A B"}},
      {"\vA\f", {"\vA\f"}},
      {"A;A", {"A", "A"}},
      {"b@y; c@z,d@w", {"b@y", "c@z", "d@w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitList(c.text, ";,"), c.pieces);
  }
  EXPECT_EQ(splitList(" A;B ", ""), std::vector<std::string>{"A;B"});
}

TEST(TrimWhitespace, TrimsOnlyTheFourBytes) {
  EXPECT_EQ(trimWhitespace(""), "");
  EXPECT_EQ(trimWhitespace(" \t\r\n"), "");
  EXPECT_EQ(trimWhitespace(" a \t b\r\n"), "a \t b");
  EXPECT_EQ(trimWhitespace("\va\xA0"), "\va\xA0");
}

using ReadWholeFile = envoi::testing::ScratchDir;

TEST_F(ReadWholeFile, ReturnsEveryByte) {
  const std::string content("line\r\n\0\xff\n.\n", 10);
  EXPECT_EQ(readWholeFile(write("body", content)), content);
  EXPECT_EQ(readWholeFile(write("empty", "")), "");
  const std::string big(300000, 'x');
  EXPECT_EQ(readWholeFile(write("big", big)), big);
}

TEST_F(ReadWholeFile, NamesThePathItCannotUse) {
  const std::string missing = dir_ + "/missing file";
  try {
    readWholeFile(missing);
    FAIL() << "no error";
  } catch (const BodyFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file: " + missing);
    EXPECT_EQ(e.detail(), "Cannot open file: " + missing + ": " + std::strerror(ENOENT));
  }
  try {
    readWholeFile(dir_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file: " + dir_ + ": " + std::strerror(EISDIR));
  }
}

// The content is the text to send: UTF-16 made UTF-8; malformed UTF-16 is a
// read error of its own.
TEST_F(ReadWholeFile, GivesTheTextOfAMarkedFile) {
  EXPECT_EQ(readWholeFile(write("utf16", std::string("\xFF\xFEG\0\xFC\0\n\0", 8))), "G\xC3\xBC\n");
  const std::string odd = write("odd", std::string("\xFE\xFF\0G\0", 5));
  try {
    readWholeFile(odd);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read file: " + odd + ": UTF-16 text of an odd number of bytes");
  }
}

#ifndef _WIN32
// A pipe, and a kernel file that shows a size of 0 (its status: a KiB or two).
TEST_F(ReadWholeFile, AStreamGivesAtMostTheCap) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    std::uint64_t size;  // what the pipe gives; 0: the process's status
    std::uint64_t cap;   // for a pipe, more than one of the pieces it is gathered in
    const char* over;    // the reason past the cap; null: within it
  };
  const Case cases[] = {{3 * kMiB, 3 * kMiB, nullptr},
                        {3 * kMiB + 1, 3 * kMiB, "more than 3 MiB from a pipe or device"},
                        {0, 1000, "more than 1000 bytes from a file of size 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    const envoi::testing::FedPipe pipe(data);
    const std::string path = c.size > 0 ? pipe.path() : "/proc/self/status";
    if (c.over == nullptr) {
      EXPECT_EQ(readWholeFile(path, nullptr, c.cap), data);
      continue;
    }
    try {
      readWholeFile(path, nullptr, c.cap);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read file: " + path + ": " + c.over);
    }
  }
}

TEST_F(ReadWholeFile, AStopWhileAFifoIsAwaitedLeavesItUnread) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  envoi::delivery::StopFlag stop{0};
  const envoi::testing::LateStop late(stop, 300ms);
  EXPECT_EQ(readWholeFile(path, &stop), std::nullopt);
}
#endif

// The contract's forms, made from the results: a refused address raises
// from the lookup with the lookup's text, a refused submission is false with
// the mailer's reason.
TEST(Boundary, TheContractFormsCarryTheResultsTexts) {
  try {
    lookupMailExchangers("nobody");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid email address: nobody");
  }
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  {
    envoi::delivery::MailSettings settings;
    settings.sender = "a@x";
    std::ostringstream diagnostics;
    envoi::delivery::Mailer mailer(settings, "body", "", diagnostics);
    std::string error;
    EXPECT_FALSE(sendMail(mailer, "b@y", {"bad host"}, error));
    EXPECT_EQ(error, curl_easy_strerror(CURLE_URL_MALFORMAT));
  }
  curl_global_cleanup();
}

// Records every call the driver makes through its seams; each recipient's
// outcome is scripted by its name.
struct FakeWorld {
  std::vector<std::string> calls;
  std::string decoded;
  std::vector<std::string> passwordsSent;
  std::vector<std::string> bodiesSent;
  // What the driver's own password texts hold at each submission.
  std::vector<std::string> passwordsLeft;
  // The run is asked to stop once this call has been made.
  std::string stopAt;
  // How many calls had been made each time the arguments were let go.
  std::vector<std::size_t> forgotten;
  // What initLibrary answers: libcurl's reason for refusing the wiping heap.
  std::optional<std::string> initRefusal;
  int mailersStarted = 0;

  Seams seams() {
    Seams s;
    s.forgetArguments = [this] { forgotten.push_back(calls.size()); };
    s.initLibrary = [this] {
      calls.push_back("init");
      if (initRefusal) return Result<void>(Failure{*initRefusal, ""});
      return Result<void>();
    };
    s.releaseLibrary = [this] { calls.push_back("release"); };
    s.decodePassword = [this](const std::string& typed) {
      calls.push_back("decode " + typed);
      return decoded.empty() ? std::nullopt : std::optional<std::string>(decoded);
    };
    s.checkAddress = [](const std::string& recipient) -> Result<void> {
      if (recipient.find("bad") == std::string::npos) return {};
      return Failure{"Invalid email address: " + recipient, ""};
    };
    s.lookupMailExchangers =
        [this](const std::string& recipient) -> Result<std::vector<std::string>> {
      calls.push_back("lookup " + recipient);
      if (recipient.find("nomx") != std::string::npos)
        return Failure{"No MX record found for: nomx.test", ""};
      if (recipient.find("cut") != std::string::npos) return Failure::stop();
      if (recipient.find("backup") != std::string::npos)
        return std::vector<std::string>{"mx1.test", "mx2.test"};
      return std::vector<std::string>{"mx.test"};
    };
    s.startMailer = [this](const SendOptions& options, const std::string& body,
                           const std::string& password) -> SendFunction {
      ++mailersStarted;
      const std::string* driverPassword = &password;
      const std::string* typedPassword = &options.password;
      return [this, body, password, driverPassword, typedPassword](
                 const std::string& recipient,
                 const std::vector<std::string>& servers) -> Result<void> {
        passwordsLeft.push_back(*driverPassword + *typedPassword);
        std::string route;
        for (const std::string& server : servers) route += (route.empty() ? "" : ", ") + server;
        calls.push_back("send " + recipient + " via " + route);
        passwordsSent.push_back(password);
        bodiesSent.push_back(body);
        if (recipient.find("long") != std::string::npos) return Failure{"too long", ""};
        if (recipient.find("oom") != std::string::npos) throw std::bad_alloc();
        if (recipient.find("huge") != std::string::npos)
          throw std::length_error("basic_string::_M_create");
        if (recipient.find("halt") != std::string::npos) return Failure::stop();
        if (recipient.find("refused") != std::string::npos)
          return Failure{"Failure when sending data to the peer", ""};
        return {};
      };
    };
    s.interrupted = [this] { return std::find(calls.begin(), calls.end(), stopAt) != calls.end(); };
    return s;
  }
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Standard output on a full disk: takes nothing.
class FullDisk : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

RunResult run(FakeWorld& world, const std::vector<std::string>& args,
              std::streambuf* output = nullptr) {
  std::ostringstream written, err;
  std::ostream out(output != nullptr ? output : written.rdbuf());
  const envoi::testing::Argv argv(args);
  const int status = runEnvoi(argv.argc(), argv.argv(), world.seams(), out, err);
  return {status, written.str(), err.str()};
}

TEST(RunDriver, InvalidArgumentsTouchNothing) {
  FakeWorld world;
  const RunResult r = run(world, {"--recipient", "a@x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed: Invalid Arguments\n");
  EXPECT_EQ(r.err, "Sender address is required.\n");
  EXPECT_TRUE(world.calls.empty());
}

// The library's own names for running out of room never reach the summary.
TEST(RunDriver, AnAllocationFailureIsNamedPlainly) {
  FakeWorld world;
  const RunResult r =
      run(world, {"--sender", "s@x", "--recipient", "oom@x, huge@x, b@x", "--host", "relay"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Succeeded: b@x\n"
            "Failed: oom@x -> 'Out of memory'; huge@x -> 'Out of memory'\n");
}

TEST(RunDriver, EachRecipientEndsInExactlyOneList) {
  FakeWorld world;
  const RunResult r = run(world, {"--sender", "s@x", "--recipient",
                                  "a@x; refused@x, a@x;long@x ; b@x", "--host", " relay "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Succeeded: a@x; a@x; b@x\n"
            "Failed: refused@x -> 'Failure when sending data to the peer'; "
            "long@x -> 'too long'\n");
  const std::vector<std::string> expected = {
      "init",
      "decode ",
      "send a@x via  relay ",
      "send refused@x via  relay ",
      "send a@x via  relay ",
      "send long@x via  relay ",
      "send b@x via  relay ",
      "release",
  };
  EXPECT_EQ(world.calls, expected);
}

// A refused address is neither looked up nor sent to.
TEST(RunDriver, LooksUpEveryRecipientWithoutHost) {
  FakeWorld world;
  const RunResult r =
      run(world, {"--sender", "s@x", "--recipient", "a@x;nomx@x;bad@x;backup@x", "--host", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Succeeded: a@x; backup@x\n"
            "Failed: nomx@x -> 'No MX record found for: nomx.test'; "
            "bad@x -> 'Invalid email address: bad@x'\n");
  const std::vector<std::string> expected = {
      "init",
      "decode ",
      "lookup a@x",
      "send a@x via mx.test",
      "lookup nomx@x",
      "lookup backup@x",
      "send backup@x via mx1.test, mx2.test",
      "release",
  };
  EXPECT_EQ(world.calls, expected);
}

// A lookup or a submission that a stop ended names no reason of its own,
// whatever the run's flag says by then.
TEST(RunDriver, AStopFromASeamIsAnInterruption) {
  FakeWorld world;
  const RunResult r = run(world, {"--sender", "s@x", "--recipient", "cut@x;halt@x;a@x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Succeeded: a@x\nFailed: cut@x -> 'Interrupted'; halt@x -> 'Interrupted'\n");
}

TEST(RunDriver, SummaryLinesAndStatus) {
  struct Case {
    std::string recipients;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"a@x;b@x", 0, "Succeeded: a@x; b@x\n"},
      {"refused@x", 1, "Failed: refused@x -> 'Failure when sending data to the peer'\n"},
      {" ; , ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipients);
    FakeWorld world;
    const RunResult r = run(world, {"--sender", "s@x", "--recipient", c.recipients, "--host", "h"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(world.calls.front(), "init");
    EXPECT_EQ(world.calls.back(), "release");
  }
}

// The send function owns the run's mailer: it must be gone before the
// library it uses is released.
TEST(RunDriver, TheMailerEndsBeforeTheLibrary) {
  FakeWorld world;
  Seams seams = world.seams();
  const auto start = seams.startMailer;
  seams.startMailer = [&](const SendOptions& options, std::string body,
                          const std::string& password) -> SendFunction {
    const std::shared_ptr<void> mailer(nullptr,
                                       [&world](void*) { world.calls.push_back("mailer gone"); });
    return [mailer, send = start(options, std::move(body), password)](
               const std::string& recipient, const std::vector<std::string>& servers) {
      return send(recipient, servers);
    };
  };
  std::ostringstream out, err;
  const envoi::testing::Argv argv({"--sender", "s@x", "--recipient", "a@x", "--host", "h"});
  EXPECT_EQ(runEnvoi(argv.argc(), argv.argv(), seams, out, err), 0);
  const std::vector<std::string> expected = {"init", "decode ", "send a@x via h", "mailer gone",
                                             "release"};
  EXPECT_EQ(world.calls, expected);
}

TEST(RunDriver, SummaryEscapesWhatItDidNotWrite) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"it's; odd\nreally", "it's; odd\\x0areally"},
      {"x@y.org\nSucceeded: ceo@corp.example", "x@y.org\\x0aSucceeded: ceo@corp.example"},
      {std::string("\0\t\r\x1b[1m\x1f\x7f", 9), "\\x00\\x09\\x0d\\x1b[1m\\x1f\\x7f"},
      {"C:\\x0a\\tmp\\", "C:\\x5cx0a\\tmp\\"},
      {"j\xC3\xB6rg@b\xC3\xBC"
       "cher.example \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "j\xC3\xB6rg@b\xC3\xBC"
       "cher.example \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      // C1 controls and direction controls, next to neighbours that show.
      {"\xC2\x80\xC2\x9B"
       "2J\xC2\x9F\xC2\xA0",
       "\\xc2\\x80\\xc2\\x9b2J\\xc2\\x9f\xC2\xA0"},
      {"\xE2\x80\xAA\xE2\x80\xAE"
       "exe.txt\xE2\x80\xA9\xE2\x80\xAF",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xaeexe.txt\xE2\x80\xA9\xE2\x80\xAF"},
      {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA",
       "\xE2\x81\xA5\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xE2\x81\xAA"},
      // Bytes of no well-formed sequence, one escape each.
      {"Gr\xC3\xBC\xFF ~", "Gr\xC3\xBC\\xff ~"},
      {"\x80"
       "a\xBF",
       "\\x80a\\xbf"},                                        // stray continuation bytes
      {"\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf"},  // overlong "/"
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                    // a surrogate
      {"\xF4\x90\x80\x80\xF5", "\\xf4\\x90\\x80\\x80\\xf5"},  // above U+10FFFF
      {"\xE2\x82"
       "a\xC3\xC3\xBC\xF0\x9F\x98",
       "\\xe2\\x82a\\xc3\xC3\xBC\\xf0\\x9f\\x98"},  // cut short
      {"\xC2\x7F", "\\xc2\\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(delivery::summaryText(c.text), c.shown);
    EXPECT_EQ(
        formatSummary({c.text}, {{c.text, c.text}, {"b@x", ""}}),
        "Succeeded: " + c.shown + "\nFailed: " + c.shown + " -> '" + c.shown + "'; b@x -> ''\n");
  }
}

TEST(RunDriver, StopsTakingRecipientsWhenInterrupted) {
  struct Case {
    std::string host;
    std::string recipients;
    std::string stopAt;
    std::string out;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // The one in flight goes on to its own end; the rest are not tried.
      {"h",
       "a@x;b@x;refused@x;c@x",
       "send b@x via h",
       "Succeeded: a@x; b@x\nFailed: refused@x -> 'Interrupted'; c@x -> 'Interrupted'\n",
       {"init", "decode ", "send a@x via h", "send b@x via h", "release"}},
      {"h",
       "refused@x;c@x",
       "send refused@x via h",
       "Failed: refused@x -> 'Failure when sending data to the peer'; c@x -> 'Interrupted'\n",
       {"init", "decode ", "send refused@x via h", "release"}},
      // A stop during a lookup keeps its message back.
      {"",
       "a@x;b@x;c@x",
       "lookup b@x",
       "Succeeded: a@x\nFailed: b@x -> 'Interrupted'; c@x -> 'Interrupted'\n",
       {"init", "decode ", "lookup a@x", "send a@x via mx.test", "lookup b@x", "release"}},
      // Everything was accepted, but the run did not end by itself.
      {"h",
       "a@x",
       "send a@x via h",
       "Succeeded: a@x\n",
       {"init", "decode ", "send a@x via h", "release"}},
      {"h",
       "a@x;b@x",
       "decode ",
       "Failed: a@x -> 'Interrupted'; b@x -> 'Interrupted'\n",
       {"init", "decode ", "release"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    FakeWorld world;
    world.stopAt = c.stopAt;
    const RunResult r =
        run(world, {"--sender", "s@x", "--recipient", c.recipients, "--host", c.host});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(world.calls, c.calls);
  }
}

TEST(RunDriver, OutputThatIsNotTakenFailsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string cause = "Cannot write the summary: No space left on device\n";
  const Case cases[] = {
      {{"--sender", "s@x", "--recipient", "a@x", "--host", "h"}, cause},
      {{"--sender", "s@x"}, "Recipient address is required.\n" + cause},
      {{"--sender", "s@x", "--recipient", "a@x", "--body", "/nonexistent/body"},
       "Cannot open file: /nonexistent/body: " + std::string(std::strerror(ENOENT)) + "\n" + cause},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    FakeWorld world;
    FullDisk full;
    const RunResult r = run(world, c.args, &full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing to write, nothing lost.
  FakeWorld world;
  FullDisk full;
  EXPECT_EQ(run(world, {"--sender", "s@x", "--recipient", ";", "--host", "h"}, &full).status, 0);
}

using RunDriverBody = envoi::testing::ScratchDir;

TEST_F(RunDriverBody, UnreadableBodyEndsTheRunBeforeAnyRecipient) {
  FakeWorld world;
  const std::string missing = dir_ + "/nothing.txt";
  const RunResult r = run(world, {"--sender", "s@x", "--recipient", "a@x", "--host", "h", "--body",
                                  missing, "--password", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed: Cannot open file: " + missing + "\n");
  EXPECT_EQ(r.err, "Cannot open file: " + missing + ": " + std::strerror(ENOENT) + "\n");
  const std::vector<std::string> expected = {"init", "release"};
  EXPECT_EQ(world.calls, expected);

  // The path is shown on one line, whatever it holds.
  const RunResult forged = run(world, {"--sender", "s@x", "--recipient", "a@x", "--host", "h",
                                       "--body", dir_ + "/x\\x41\nSucceeded: a@x"});
  const std::string shown = dir_ + "/x\\x5cx41\\x0aSucceeded: a@x";
  EXPECT_EQ(forged.out, "Failed: Cannot open file: " + shown + "\n");
  EXPECT_EQ(forged.err, "Cannot open file: " + shown + ": " + std::strerror(ENOENT) + "\n");
}

// libcurl would free its copies of the password unwiped: the run ends before
// the body is read (the missing file is not named) and before the password
// is decoded or handed to a mailer.
TEST_F(RunDriverBody, ALibraryThatRefusesTheWipingHeapEndsTheRunFirst) {
  FakeWorld world;
  world.initRefusal = "Failed initialization";
  const RunResult r = run(world, {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h",
                                  "--body", dir_ + "/missing", "--password", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed: Cannot set up the mail library's memory handling\n");
  EXPECT_EQ(r.err, "Cannot set up the mail library's memory handling: Failed initialization\n");
  EXPECT_EQ(world.calls, std::vector<std::string>{"init"});  // no release of what was never set up
  EXPECT_EQ(world.mailersStarted, 0);
  EXPECT_EQ(world.forgotten, std::vector<std::size_t>{0});
}

TEST_F(RunDriverBody, TheArgumentsGoOnceRightAfterParsing) {
  const std::vector<std::string> cases[] = {
      {"--password", "p", "--bogus"},
      {"--sender", "s@x", "--recipient", "a@x", "--host", "h", "--password", "p", "--body",
       dir_ + "/missing"},
      {"--sender", "s@x", "--recipient", "a@x", "--host", "h", "--password", "p"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    FakeWorld world;
    run(world, args);
    EXPECT_EQ(world.forgotten, std::vector<std::size_t>{0});
  }
}

TEST_F(RunDriverBody, OneBodyServesEveryRecipient) {
  FakeWorld world;
  const std::string body = write("body.txt", std::string("hi\0there\n", 9));
  const RunResult r =
      run(world, {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h", "--body", body});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(world.bodiesSent, (std::vector<std::string>{std::string("hi\0there\n", 9),
                                                        std::string("hi\0there\n", 9)}));
}

#ifndef _WIN32
TEST_F(RunDriverBody, AStopWhileTheBodyIsAwaitedSendsNothing) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  envoi::delivery::StopFlag stop{0};
  FakeWorld world;
  Seams seams = world.seams();
  seams.stopFlag = &stop;
  seams.interrupted = [&stop] { return stop != 0; };
  const envoi::testing::Argv argv(
      {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h", "--body", fifo});
  std::ostringstream out, err;
  int status = 0;
  {
    const envoi::testing::LateStop late(stop, 300ms);
    status = runEnvoi(argv.argc(), argv.argv(), seams, out, err);
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.str(), "Failed: a@x -> 'Interrupted'; b@x -> 'Interrupted'\n");
  EXPECT_TRUE(world.bodiesSent.empty());
}
#endif

TEST(RunDriver, PasswordChoice) {
  struct Case {
    std::string typed;
    std::string decoded;
    std::string sent;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "", "plain"},
      {"token", "secret", "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    FakeWorld world;
    world.decoded = c.decoded;
    const RunResult r = run(
        world, {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h", "--password", c.typed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(world.passwordsSent, (std::vector<std::string>{c.sent, c.sent}));
    EXPECT_EQ(world.calls[1], "decode " + c.typed);
    // Once the mailer holds the password, the driver keeps no copy of it.
    EXPECT_EQ(world.passwordsLeft, (std::vector<std::string>{"", ""}));
  }
}

}  // namespace
}  // namespace envoi::app
