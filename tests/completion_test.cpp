// The bash completion against the option table: the same options, the same
// value-taking ones, file names for the same ones.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/options.hpp"

namespace envoi::app {
namespace {

using Names = std::set<std::string>;

template <typename Keep>
Names tableNames(Keep keep) {
  Names names;
  for (const auto& option : kOptions) {
    if (keep(option.kind)) names.insert(option.name);
  }
  return names;
}

Names words(const std::string& text) {
  std::istringstream in(text);
  Names found;
  for (std::string word; in >> word;) found.insert(word);
  return found;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(ENVOI_COMPLETION_FILE);
    ASSERT_TRUE(in) << "cannot read " << ENVOI_COMPLETION_FILE;
    std::ostringstream whole;
    whole << in.rdbuf();
    script_ = whole.str();
  }

  // The text between `open` and the next `close` after it; fails the test
  // when either is missing.
  std::string between(const std::string& open, const std::string& close) const {
    const auto start = script_.find(open);
    EXPECT_NE(start, std::string::npos) << "no " << open << " in the completion";
    if (start == std::string::npos) return "";
    const auto end = script_.find(close, start + open.size());
    EXPECT_NE(end, std::string::npos) << "no " << close << " after " << open;
    if (end == std::string::npos) return "";
    return script_.substr(start + open.size(), end - start - open.size());
  }

  // The words of the first pattern of the case statement on `subject`, with
  // its alternatives' bars and line continuations taken out.
  Names firstCasePattern(const std::string& subject) const {
    std::string pattern = between("case " + subject + " in", ")");
    for (char& c : pattern) {
      if (c == '|' || c == '\\') c = ' ';
    }
    return words(pattern);
  }

  std::string script_;
};

TEST_F(Completion, OffersEveryOptionButTheIgnoredOne) {
  EXPECT_EQ(words(between("local options='", "'")),
            tableNames([](OptionKind kind) { return kind != OptionKind::ignored; }));
}

TEST_F(Completion, PassesOverTheValueOfEveryValueTakingOption) {
  EXPECT_EQ(firstCasePattern("${words[i]}"), tableNames(takesValue));
}

TEST_F(Completion, OffersFileNamesAfterThePathOptions) {
  EXPECT_EQ(firstCasePattern("$valueOf"),
            tableNames([](OptionKind kind) { return kind == OptionKind::path; }));
}

}  // namespace
}  // namespace envoi::app
