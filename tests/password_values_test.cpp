// Finding and hiding the "--password" values of an argument vector, by the
// parser's own rules.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "tests/argv.hpp"

namespace envoi::app {
namespace {

struct Case {
  std::vector<std::string> args;
  std::vector<int> values;  // indexes in argv, the program name being 0
};

const Case kCases[] = {
    {{"--sender", "s", "--recipient", "r", "--password", "p"}, {6}},
    {{"--password", "a", "--sender", "s", "--recipient", "r", "--password", "b"}, {2, 8}},
    // A value-taking option consumes the next argument, whatever it looks like.
    {{"--sender", "--password", "--recipient", "r", "--password", "p"}, {6}},
    {{"--password", "--password", "--sender", "s", "--recipient", "r"}, {2}},
    {{"-u", "--password", "--password", "--secure", "--sender", "s", "--recipient", "r"}, {4}},
    {{"--secure", "--password", "--sender", "--sender", "s", "--recipient", "r"}, {3}},
    {{"--port", "587", "--password", "", "--sender", "s", "--recipient", "r"}, {4}},
    {{"--sender", "s", "--recipient", "r"}, {}},
};

TEST(PasswordValues, FoundWhereTheParserTakesThem) {
  for (const auto& c : kCases) {
    const envoi::testing::Argv argv(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(findPasswordValues(argv.argc(), argv.argv()), c.values);
    SendOptions options;
    std::ostringstream err;
    ASSERT_TRUE(parseArguments(argv.argc(), argv.argv(), options, err)) << err.str();
    EXPECT_EQ(options.password, c.values.empty() ? "" : argv.argv()[c.values.back()]);
  }
}

TEST(PasswordValues, SearchStopsWhereTheParserStops) {
  const envoi::testing::Argv argv({"--password", "a", "--bogus", "--password", "b", "--password"});
  EXPECT_EQ(findPasswordValues(argv.argc(), argv.argv()), std::vector<int>{2});
  const envoi::testing::Argv last({"--sender", "s", "--password"});
  EXPECT_EQ(findPasswordValues(last.argc(), last.argv()), std::vector<int>{});
}

TEST(PasswordValues, HidingOverwritesOnlyTheValues) {
  std::vector<std::string> texts = {"envoi",       "--sender", "--password", "--password", "s3cret",
                                    "--recipient", "r",        "--password", "two"};
  // Found in the parsed copy, hidden in the process's own vector.
  const std::vector<std::string> parsed = texts;
  std::vector<const char*> view;
  for (const auto& text : parsed) view.push_back(text.c_str());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  EXPECT_EQ(hidePasswordValues(static_cast<int>(view.size()), view.data(),
                               static_cast<int>(argv.size()), argv.data()),
            (std::vector<int>{4, 8}));
  EXPECT_EQ(parsed[4], "s3cret");
  const std::vector<std::string> expected = {"envoi",      "--sender",   "--password",
                                             "--password", "xxxxxx",     "--recipient",
                                             "r",          "--password", "xxx"};
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace envoi::app
