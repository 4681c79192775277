// The order and limits of a recipient's servers, and what the run remembers,
// over a resolver of fixed answers.
#include "delivery/routing/server_choice.hpp"

#include <gtest/gtest.h>

#include <map>

namespace envoi::delivery {
namespace {

class ServerChoiceTest : public ::testing::Test {
 protected:
  // Names and their addresses; a name missing here has none.
  std::map<std::string, std::vector<std::string>> zone{
      {"mx1", {"10.0.0.1", "10.0.0.2"}},
      {"mx2", {"10.0.0.3"}},
      {"many", {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5", "10.0.1.6"}},
  };
  std::vector<std::string> lookups;
  ServerMemory memory{[this](const std::string& name) -> Result<std::vector<std::string>> {
    lookups.push_back(name);
    const auto found = zone.find(name);
    if (found == zone.end())
      return Failure{"Couldn't resolve host name", "Could not resolve host: " + name};
    return found->second;
  }};

  // Walks `names` as a recipient would: no place greets unless listed in
  // `greeting`; those in `dead` did not answer.
  std::vector<std::string> walk(const std::vector<std::string>& names,
                                const std::vector<std::string>& greeting = {},
                                const std::vector<std::string>& dead = {}) {
    ServerChoice choice(names, 25, memory);
    std::vector<std::string> tried;
    while (const auto place = choice.next()) {
      tried.push_back(place->name + "/" + place->address);
      const auto listed = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), place->address) != list.end();
      };
      std::optional<Failure> deadEnd;
      if (listed(dead)) deadEnd = Failure{"Timeout was reached", "silent"};
      choice.record(listed(greeting), deadEnd);
    }
    return tried;
  }
};

TEST_F(ServerChoiceTest, TriesEveryAddressOfEachNameInOrderWithinTheLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> greeting;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {"names in order, each name's addresses in order",
       {"mx1", "mx2"},
       {},
       {"mx1/10.0.0.1", "mx1/10.0.0.2", "mx2/10.0.0.3"}},
      {"at most five addresses",
       {"many"},
       {},
       {"many/10.0.1.1", "many/10.0.1.2", "many/10.0.1.3", "many/10.0.1.4", "many/10.0.1.5"}},
      {"a name without address counts as one",
       {"nx1", "nx2", "nx3", "nx4", "mx2", "mx1"},
       {},
       {"mx2/10.0.0.3"}},
      {"at most two servers that greeted",
       {"mx1", "mx2"},
       {"10.0.0.1", "10.0.0.2"},
       {"mx1/10.0.0.1", "mx1/10.0.0.2"}},
      {"a silent one leaves room",
       {"mx1", "mx2"},
       {"10.0.0.2"},
       {"mx1/10.0.0.1", "mx1/10.0.0.2", "mx2/10.0.0.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.names, c.greeting), c.tried);
  }
}

TEST_F(ServerChoiceTest, TheRunRemembersDeadAddressesAndNamesWithoutAddress) {
  // The first recipient finds 10.0.0.1 silent and "gone" without address.
  EXPECT_EQ(walk({"gone", "mx1"}, {}, {"10.0.0.1"}),
            (std::vector<std::string>{"mx1/10.0.0.1", "mx1/10.0.0.2"}));
  // The next one skips the silent address, also under another name, and
  // asks for neither name again.
  zone["alias"] = {"10.0.0.1", "10.0.0.3"};
  lookups.clear();
  ServerChoice choice({"gone", "alias", "mx1"}, 25, memory);
  auto place = choice.next();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->address, "10.0.0.3");
  ASSERT_TRUE(choice.skipped());
  EXPECT_EQ(choice.skipped()->error, "Timeout was reached");
  EXPECT_NE(choice.skipped()->detail.find("silent (no new attempt: 10.0.0.1"), std::string::npos);
  EXPECT_EQ(lookups, std::vector<std::string>{"alias"});
  // On another port the address is a different place.
  ServerChoice otherPort({"mx1"}, 587, memory);
  EXPECT_EQ(otherPort.next()->address, "10.0.0.1");
}

TEST_F(ServerChoiceTest, NothingToTryTellsWhy) {
  ServerChoice choice({"nowhere"}, 25, memory);
  EXPECT_FALSE(choice.next());
  ASSERT_TRUE(choice.skipped());
  EXPECT_EQ(choice.skipped()->detail, "Could not resolve host: nowhere");
}

}  // namespace
}  // namespace envoi::delivery
