// Reading the answers of TXT queries, built byte by byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/dns_answer.hpp"
#include "tests/dns_bytes.hpp"

namespace envoi::platform {
namespace {

using namespace envoi::testing::dns;
using Texts = std::vector<std::string>;

const std::string kDomain = "_mta-sts.example.test";

Bytes question(unsigned type = kTxt, unsigned klass = kIn) {
  return cat({name(kDomain), u16(type), u16(klass)});
}

// TXT data: each text as a character-string, its length byte then its bytes.
Bytes strings(std::initializer_list<std::string> texts) {
  Bytes out;
  for (const auto& text : texts) {
    out.push_back(static_cast<unsigned char>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

// A TXT record of the question's name holding `data`.
Bytes txt(const Bytes& data) { return record(pointer(kQuestionName), kTxt, data); }

// A response to the TXT question for kDomain whose answer section is `records`.
Bytes reply(std::initializer_list<Bytes> records) {
  Bytes out = cat({header(static_cast<unsigned>(records.size())), question()});
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Result<TxtAnswer> read(const Bytes& answer) { return readTxtAnswer(answer.data(), answer.size()); }

TEST(ReadTxtAnswer, GivesEachTxtRecordWithItsStringsJoined) {
  const std::string longest(255, 'x');
  const std::string binary{'\0', '\x7f', '\x80', '\xff', '"', '\\'};
  const struct {
    const char* what;
    Bytes answer;
    Texts expected;
  } cases[] = {
      {"one record of one string",
       reply({txt(strings({"v=STSv1; id=20240101;"}))}),
       {"v=STSv1; id=20240101;"}},
      {"one record of several strings",
       reply({txt(strings({"v=STSv1;", " id=", "2024", "0101;"}))}),
       {"v=STSv1; id=20240101;"}},
      {"two records, in the answer's order",
       reply({txt(strings({"zeta"})), txt(strings({"alpha", "beta"}))}),
       {"zeta", "alphabeta"}},
      // The alias's target starts at 12 + 27 (question) + 12 (owner pointer
      // and fixed fields) = 51; the TXT record's owner points at it.
      {"an alias, then the TXT record of its target",
       reply({record(pointer(kQuestionName), kCname, name("policy.example.test")),
              record(pointer(51), kTxt, strings({"v=STSv1; id=a;"}))}),
       {"v=STSv1; id=a;"}},
      {"an empty string", reply({txt(strings({""}))}), {""}},
      {"empty strings among others", reply({txt(strings({"", "a", "", "b", ""}))}), {"ab"}},
      {"a 255-byte string and any byte values",
       reply({txt(strings({longest, binary}))}),
       {longest + binary}},
      {"records of other types and classes mixed in",
       reply({a(pointer(kQuestionName)), txt(strings({"one"})),
              record(pointer(kQuestionName), kMx, cat({u16(10), name("mx.test")})),
              txt(strings({"two"}))}),
       {"one", "two"}},
      {"TXT records of the other sections left out",
       cat({header(1, 0, 1, 1, 1), question(), txt(strings({"answer"})),
            txt(strings({"authority"})), txt(strings({"additional"}))}),
       {"answer"}},
      {"only an alias", reply({record(pointer(kQuestionName), kCname, name("policy.test"))}), {}},
      {"an empty answer section", reply({}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<TxtAnswer> answer = read(c.answer);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->noRecords);
    EXPECT_EQ(answer->records, c.expected);
  }
}

TEST(ReadTxtAnswer, MalformedOrFailedAnswersFail) {
  const Bytes good = reply({txt(strings({"v=STSv1; id=1;"}))});
  ASSERT_TRUE(read(good));
  // Each bad record is followed by another, so that reading past its data
  // would find bytes there.
  const Bytes after = a(pointer(kQuestionName));
  const struct {
    const char* what;
    Bytes answer;
  } cases[] = {
      {"empty", {}},
      {"a string's length running past the data", reply({txt({5, 'a', 'b'}), after})},
      {"a later string running past the data",
       reply({txt(cat({strings({"ab", "cd"}), {3, 'e'}})), after})},
      {"bytes left after the first string", reply({txt({2, 'a', 'b', 'x', 'y'}), after})},
      {"no string at all", reply({txt({}), after})},
      {"a bad record after a good one",
       reply({txt(strings({"good"})), txt({9, 'b', 'a', 'd'}), after})},
      {"a bad TXT record of another owner",
       reply({record(name("other.test"), kTxt, {4, 'x'}), txt(strings({"good"}))})},
      {"question of another type", cat({header(1), question(kMx), txt(strings({"x"}))})},
      {"question of another class", cat({header(1), question(kTxt, kChaos), txt(strings({"x"}))})},
      {"no question", header(0, 0, 0)},
      {"two questions", cat({header(1, 0, 2), question(), question(), txt(strings({"x"}))})},
      {"name does not exist", cat({header(1, 3), question(), txt(strings({"x"}))})},
      {"server failure", cat({header(1, 2), question(), txt(strings({"x"}))})},
      {"refused", cat({header(0, 5), question()})},
      {"answer count beyond the records", cat({header(2), question(), txt(strings({"x"}))})},
      {"trailing bytes after the last record", cat({good, {0}})},
      {"record length beyond the end",
       cat({header(1), question(), pointer(kQuestionName), u16(kTxt), u16(kIn), u16(0), u16(300),
            u16(40), strings({"x"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read(c.answer));
  }
  EXPECT_FALSE(readTxtAnswer(nullptr, 0));
}

TEST(ReadTxtAnswer, EveryCutOfAnAnswerFails) {
  const Bytes good =
      reply({record(pointer(kQuestionName), kCname, name("policy.example.test")),
             record(pointer(51), kTxt, strings({"v=STSv1;", " id=1;"})), txt(strings({"x"}))});
  ASSERT_EQ(read(good).value().records, (Texts{"v=STSv1; id=1;", "x"}));
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(readTxtAnswer(good.data(), length));
  }
}

// Any byte of an answer replaced by any value: a failure or texts made of
// the answer's own bytes, and never a crash.
TEST(ReadTxtAnswer, SurvivesEveryByteReplaced) {
  const Bytes good =
      reply({record(pointer(kQuestionName), kCname, name("policy.example.test")),
             record(pointer(51), kTxt, strings({"v=STSv1;", " id=1;"})), txt(strings({"x"}))});
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned value = 0; value < 256; ++value) {
      Bytes answer = good;
      answer[at] = static_cast<unsigned char>(value);
      const Result<TxtAnswer> read = readTxtAnswer(answer.data(), answer.size());
      std::size_t total = 0;
      if (read)
        for (const auto& text : read->records) total += text.size() + 1;
      EXPECT_LE(total, answer.size()) << "byte " << at << " = " << value;
    }
  }
}

// The largest answers hold thousands of records; each is kept, in order.
TEST(ReadTxtAnswer, ReadsEveryRecordOfA60KiBAnswer) {
  Bytes records;
  Texts expected;
  while (records.size() < 60 * 1024) {
    expected.push_back("record " + std::to_string(expected.size()));
    const Bytes next = txt(strings({expected.back().substr(0, 3), expected.back().substr(3)}));
    records.insert(records.end(), next.begin(), next.end());
  }
  const Bytes answer = cat({header(static_cast<unsigned>(expected.size())), question(), records});
  ASSERT_LE(answer.size(), 65535u);
  ASSERT_GT(expected.size(), 2000u);
  const Result<TxtAnswer> read = readTxtAnswer(answer.data(), answer.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->records, expected);
}

}  // namespace
}  // namespace envoi::platform
