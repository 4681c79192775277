// The command-line parser: matching rules, diagnostics and port conversion.
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/argv.hpp"

namespace envoi::app {
namespace {

struct Parsed {
  bool ok;
  std::string err;
  SendOptions options;
};

Parsed parse(const std::vector<std::string>& args) {
  const envoi::testing::Argv argv(args);
  Parsed parsed{};
  std::ostringstream err;
  parsed.ok = parseArguments(argv.argc(), argv.argv(), parsed.options, err);
  parsed.err = err.str();
  return parsed;
}

struct DiagnosticCase {
  std::vector<std::string> args;
  bool ok;
  std::string err;
};

TEST(ParseArguments, ReportsExactlyTheFirstProblem) {
  const DiagnosticCase cases[] = {
      {{}, false, "Sender address is required.\nRecipient address is required.\n"},
      {{"--sender", "A", "--recipient", "B"}, true, ""},
      {{"--recipient", "B"}, false, "Sender address is required.\n"},
      {{"--sender", "A"}, false, "Recipient address is required.\n"},
      {{"--sender", "A", "--recipient"}, false, "Unknown argument: --recipient\n"},
      {{"--sender", "--recipient", "B"}, false, "Unknown argument: B\n"},
      {{"--sender", "", "--recipient", "B"}, false, "Sender address is required.\n"},
      {{"--sender", " ", "--recipient", "B"}, true, ""},
      {{"--sender", "A", "--recipient", "B", "--secure", "C"}, false, "Unknown argument: C\n"},
      {{"--sender=A", "--recipient", "B"}, false, "Unknown argument: --sender=A\n"},
      {{"--Sender", "A", "--recipient", "B"}, false, "Unknown argument: --Sender\n"},
      {{"--send", "A", "--recipient", "B"}, false, "Unknown argument: --send\n"},
      {{"-", "--sender", "A"}, false, "Unknown argument: -\n"},
      {{"--", "--sender", "A"}, false, "Unknown argument: --\n"},
      {{"-u", "x", "--sender", "A", "--recipient", "B"}, true, ""},
      {{"--sender", "A", "--recipient", "B", "-u"}, false, "Unknown argument: -u\n"},
      {{"--bogus", "x"}, false, "Unknown argument: --bogus\n"},
      {{"--sender", "A", "--bogus"}, false, "Unknown argument: --bogus\n"},
      {{"--help"}, false, "Unknown argument: --help\n"},
      {{"--sender", "A", "--recipient", "B", "--port", "abc"}, false, "Invalid port: abc\n"},
      {{"--port", "", "--sender", "A"}, false, "Invalid port: \n"},
      {{"--port", "99999999999"}, false, "Invalid port: 99999999999\n"},
      // Standard error shows what the command line held, never bytes that act on a terminal.
      {{"--s\x1b]0;x\x07\xE2\x80\xAE\\x1b\\"},
       false,
       "Unknown argument: --s\\x1b]0;x\\x07\\xe2\\x80\\xae\\x5cx1b\\\n"},
      {{"--port", "\x1b[2J\xC3\xBC"}, false, "Invalid port: \\x1b[2J\\xc3\\xbc\n"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.ok, c.ok);
    EXPECT_EQ(parsed.err, c.err);
  }
}

TEST(ParseArguments, KeepsDefaultsForAbsentOptions) {
  const Parsed parsed = parse({"--sender", "A", "--recipient", "B"});
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.options.sender, "A");
  EXPECT_EQ(parsed.options.recipient, "B");
  EXPECT_EQ(parsed.options.port, 25);
  EXPECT_FALSE(parsed.options.secure);
  for (const std::string* field :
       {&parsed.options.subject, &parsed.options.body, &parsed.options.attach, &parsed.options.host,
        &parsed.options.user, &parsed.options.password}) {
    EXPECT_EQ(*field, "");
  }
}

TEST(ParseArguments, StoresEveryOptionVerbatim) {
  const Parsed parsed =
      parse({"--subject", "--secure", "--sender",   " a@x ",  "--recipient", "b;c",    "--body",
             "b.txt",     "--attach", "C:\\r.pdf",  "--host", " h ",         "--port", "587",
             "--user",    "u",        "--password", "-p",     "--sender",    "last@x"});
  ASSERT_TRUE(parsed.ok) << parsed.err;
  const SendOptions& o = parsed.options;
  EXPECT_EQ(o.subject, "--secure");
  EXPECT_FALSE(o.secure);
  EXPECT_EQ(o.sender, "last@x");
  EXPECT_EQ(o.recipient, "b;c");
  EXPECT_EQ(o.body, "b.txt");
  EXPECT_EQ(o.attach, "C:\\r.pdf");
  EXPECT_EQ(o.host, " h ");
  EXPECT_EQ(o.port, 587);
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.password, "-p");
}

TEST(ParseArguments, SecureIsASwitchThatStaysOn) {
  const Parsed parsed = parse({"--secure", "--sender", "A", "--secure", "--recipient", "B"});
  ASSERT_TRUE(parsed.ok);
  EXPECT_TRUE(parsed.options.secure);
}

struct PortCase {
  const char* text;
  bool ok;
  std::int32_t port;
};

TEST(PortOption, ConvertsLikeADecimalPrefix) {
  const PortCase cases[] = {
      {"587", true, 587},
      {"+587", true, 587},
      {"587abc", true, 587},
      {" \t\n\v\f\r587", true, 587},
      {"587 ", true, 587},
      {"-1", true, -1},
      {"0", true, 0},
      {"010", true, 10},
      {"0x1A", true, 0},
      {"70000", true, 70000},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"000000000000000000025", true, 25},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"- 5", false, 0},
      {"+-5", false, 0},
      {" ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed parsed = parse({"--sender", "A", "--recipient", "B", "--port", c.text});
    EXPECT_EQ(parsed.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.options.port, c.port);
      EXPECT_EQ(parsed.err, "");
    } else {
      EXPECT_EQ(parsed.err, std::string("Invalid port: ") + c.text + "\n");
    }
  }
}

}  // namespace
}  // namespace envoi::app
