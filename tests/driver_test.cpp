// The run driver's bookkeeping, with fake seams, and its text helpers.
#include "app/driver.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tests/argv.hpp"
#include "tests/scratch_dir.hpp"

namespace envoi::app {
namespace {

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
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file: " + missing);
  }
  try {
    readWholeFile(dir_);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file: " + dir_);
  }
}

// Records every call the driver makes through its seams; each recipient's
// outcome is scripted by its name.
struct FakeWorld {
  std::vector<std::string> calls;
  std::string decoded;
  std::vector<std::string> passwordsSent;
  std::vector<std::string> bodiesSent;

  Seams seams() {
    Seams s;
    s.initLibrary = [this] { calls.push_back("init"); };
    s.releaseLibrary = [this] { calls.push_back("release"); };
    s.decodePassword = [this](const std::string& typed) {
      calls.push_back("decode " + typed);
      return decoded;
    };
    s.lookupMailExchangers = [this](const std::string& recipient) -> std::vector<std::string> {
      calls.push_back("lookup " + recipient);
      if (recipient.find("nomx") != std::string::npos)
        throw std::runtime_error("No MX record found for: nomx.test");
      if (recipient.find("backup") != std::string::npos) return {"mx1.test", "mx2.test"};
      return {"mx.test"};
    };
    s.startMailer = [this](const SendOptions&, const std::string& body,
                           const std::string& password) -> SendFunction {
      return [this, body, password](const std::string& recipient,
                                    const std::vector<std::string>& servers, std::string& error) {
        std::string route;
        for (const std::string& server : servers) route += (route.empty() ? "" : ", ") + server;
        calls.push_back("send " + recipient + " via " + route);
        EXPECT_EQ(error, "");
        passwordsSent.push_back(password);
        bodiesSent.push_back(body);
        if (recipient.find("throw") != std::string::npos) throw std::length_error("too long");
        if (recipient.find("refused") != std::string::npos) {
          error = "Failure when sending data to the peer";
          return false;
        }
        return true;
      };
    };
    return s;
  }
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult run(FakeWorld& world, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const envoi::testing::Argv argv(args);
  const int status = runEnvoi(argv.argc(), argv.argv(), world.seams(), out, err);
  return {status, out.str(), err.str()};
}

TEST(RunDriver, InvalidArgumentsTouchNothing) {
  FakeWorld world;
  const RunResult r = run(world, {"--recipient", "a@x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed: Invalid Arguments\n");
  EXPECT_EQ(r.err, "Sender address is required.\n");
  EXPECT_TRUE(world.calls.empty());
}

TEST(RunDriver, EachRecipientEndsInExactlyOneList) {
  FakeWorld world;
  const RunResult r = run(world, {"--sender", "s@x", "--recipient",
                            "a@x; refused@x, a@x;throw@x ; b@x", "--host", " relay "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Succeeded: a@x; a@x; b@x\n"
            "Failed: refused@x -> 'Failure when sending data to the peer'; "
            "throw@x -> 'too long'\n");
  const std::vector<std::string> expected = {
      "init",
      "decode ",
      "send a@x via  relay ",
      "send refused@x via  relay ",
      "send a@x via  relay ",
      "send throw@x via  relay ",
      "send b@x via  relay ",
      "release",
  };
  EXPECT_EQ(world.calls, expected);
}

TEST(RunDriver, LooksUpEveryRecipientWithoutHost) {
  FakeWorld world;
  const RunResult r =
      run(world, {"--sender", "s@x", "--recipient", "a@x;nomx@x;backup@x", "--host", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Succeeded: a@x; backup@x\n"
            "Failed: nomx@x -> 'No MX record found for: nomx.test'\n");
  const std::vector<std::string> expected = {
      "init",          "decode ",
      "lookup a@x",    "send a@x via mx.test",
      "lookup nomx@x", "lookup backup@x",
      "send backup@x via mx1.test, mx2.test", "release",
  };
  EXPECT_EQ(world.calls, expected);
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

TEST(RunDriver, FailureMessagesAreWrittenUnchanged) {
  const std::string summary = formatSummary({}, {{"a@x", "it's; odd\nreally"}, {"b@x", ""}});
  EXPECT_EQ(summary, "Failed: a@x -> 'it's; odd\nreally'; b@x -> ''\n");
}

using RunDriverBody = envoi::testing::ScratchDir;

TEST_F(RunDriverBody, UnreadableBodyEndsTheRunBeforeAnyRecipient) {
  FakeWorld world;
  const std::string missing = dir_ + "/nothing.txt";
  const RunResult r = run(world, {"--sender", "s@x", "--recipient", "a@x", "--host", "h", "--body",
                            missing, "--password", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed: Cannot open file: " + missing + "\n");
  const std::vector<std::string> expected = {"init", "release"};
  EXPECT_EQ(world.calls, expected);
}

TEST_F(RunDriverBody, OneBodyServesEveryRecipient) {
  FakeWorld world;
  const std::string body = write("body.txt", std::string("hi\0there\n", 9));
  const RunResult r = run(world, {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h", "--body",
                            body});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(world.bodiesSent, (std::vector<std::string>{std::string("hi\0there\n", 9),
                                                       std::string("hi\0there\n", 9)}));
}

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
    const RunResult r = run(world, {"--sender", "s@x", "--recipient", "a@x,b@x", "--host", "h",
                              "--password", c.typed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(world.passwordsSent, (std::vector<std::string>{c.sent, c.sent}));
    EXPECT_EQ(world.calls[1], "decode " + c.typed);
  }
}

}  // namespace
}  // namespace envoi::app
