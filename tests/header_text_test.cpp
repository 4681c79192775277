// Header values: subject encoding, UTF-8 validity, Date and Message-ID.
#include "delivery/message/header_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/wire_text.hpp"

namespace envoi::delivery {
namespace {

using envoi::testing::crlfLines;
using envoi::testing::decodeBase64;

// The payloads of a Subject value that is encoded words folded with CRLF and
// a space; nothing when any piece is not such a word or not strict base64.
std::optional<std::vector<std::string>> decodeEncodedWords(const std::string& value) {
  static const std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  std::vector<std::string> payloads;
  std::size_t start = 0;
  while (true) {
    const auto end = value.find("\r\n ", start);
    const std::string piece = value.substr(start, end - start);
    std::smatch match;
    if (!std::regex_match(piece, match, word)) return std::nullopt;
    auto bytes = decodeBase64(match[1].str());
    if (!bytes) return std::nullopt;
    payloads.push_back(std::move(*bytes));
    if (end == std::string::npos) return payloads;
    start = end + 3;
  }
}

TEST(EncodeSubject, PlainAsciiStaysByteForByte) {
  const std::string cases[] = {"Report", "Tab\there",
                               "=?UTF-8?B?not mine?=", std::string(200, 'x')};
  for (const auto& s : cases) {
    EXPECT_EQ(encodeSubject(s), s);
  }
}

// Unfolding a Subject value: each CRLF that white space follows taken out.
// Fails the test on any other CR or LF, a line of white space alone, or a
// line of "Subject: " and the value longer than `limit`.
std::string unfold(const std::string& value, std::size_t limit) {
  const auto lines = crlfLines("Subject: " + value);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), limit) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "white space alone";
    if (i > 0) {
      EXPECT_TRUE(line[0] == ' ' || line[0] == '\t') << line;
    }
    text += line;
  }
  return text.substr(9);
}

TEST(EncodeSubject, LongPlainSubjectsFoldBeforeWhiteSpace) {
  std::string words;
  for (int i = 0; i < 150; ++i) words += "word" + std::to_string(i) + (i % 7 == 6 ? "\t" : " ");
  words += "end";
  struct Case {
    const char* what;
    std::string subject;
    std::size_t limit;
  };
  const Case cases[] = {
      {"1,500 characters of words", words, 78},
      {"runs of white space", std::string(60, 'a') + "      " + std::string(60, 'b') + "  c", 78},
      {"white space at both ends", "   " + std::string(80, 'a') + " b" + std::string(40, ' '), 92},
      {"a word longer than a line", "short " + std::string(500, 'w') + " tail and more words", 501},
      {"the longest word that fits 998", "x " + std::string(997, 'w') + " y", 998},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = encodeSubject(c.subject);
    EXPECT_NE(value, c.subject) << "not folded";
    EXPECT_EQ(unfold(value, c.limit), c.subject);
  }
  // One break, before the space that would pass column 78; the space leads
  // the next line.
  EXPECT_EQ(encodeSubject(std::string(68, 'a') + " bb cc"), std::string(68, 'a') + "\r\n bb cc");
  EXPECT_EQ(encodeSubject(std::string(66, 'a') + " b\tc"), std::string(66, 'a') + " b\r\n\tc");
  EXPECT_EQ(encodeSubject(std::string(69, 'a')), std::string(69, 'a'));
}

TEST(EncodeSubject, NoWhiteSpaceWithin998GoesAsEncodedWords) {
  const std::string cases[] = {std::string(1500, 'x'), "short " + std::string(998, 'x'),
                               std::string(600, 'y') + " " + std::string(1200, 'z') + " end"};
  for (const auto& subject : cases) {
    SCOPED_TRACE(subject.substr(0, 20));
    const std::string value = encodeSubject(subject);
    const auto words = decodeEncodedWords(value);
    ASSERT_TRUE(words.has_value()) << value.substr(0, 100);
    std::string decoded;
    for (const auto& w : *words) decoded += w;
    EXPECT_EQ(decoded, subject);
    unfold(value, 78);
  }
}

TEST(EncodeSubject, LineBreaksBecomeSpaces) {
  EXPECT_EQ(encodeSubject("hi\r\nBcc: victim@x"), "hi Bcc: victim@x");
  EXPECT_EQ(encodeSubject("a\nb\rc\r\n\r\nd"), "a b c  d");
}

TEST(EncodeSubject, EncodedWordsDecodeBackAndStayWithinLines) {
  const std::string cases[] = {
      "Grüße aus Köln",
      "Отчёт за декабрь: всё в порядке, ничего не потеряно, все письма дошли до адресатов",
      "日本語の件名がとても長い場合でも正しく分割されて復元されることを確かめる",
      "emoji 😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀",
      "bell\x07 and \x7f delete",
      "latin-1 \xE9t\xE9",
  };
  for (const auto& subject : cases) {
    SCOPED_TRACE(subject);
    const std::string value = encodeSubject(subject);
    const auto words = decodeEncodedWords(value);
    ASSERT_TRUE(words.has_value()) << ::testing::PrintToString(value);
    std::string decoded;
    for (const auto& w : *words) decoded += w;
    EXPECT_EQ(decoded, subject);
    const auto folded = crlfLines("Subject: " + value);
    for (const auto& line : folded) {
      EXPECT_LE(line.size(), 78u) << line;
      for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
    for (std::size_t i = 1; i < folded.size(); ++i) EXPECT_EQ(folded[i][0], ' ');
    // Each encoded word holds whole characters, so each decodes to valid text.
    if (isValidUtf8(subject)) {
      for (const auto& w : *words) EXPECT_TRUE(isValidUtf8(w));
    }
  }
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xC3", false},              // cut short
      {"\xA9", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"\xE2\x82", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(isValidUtf8(text), valid);
  }
}

TEST(FormatDate, NumericZoneBothWays) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 6;
  t.tm_wday = 0;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(formatDate(t, 0), "Sun, 06 Dec 2026 09:05:07 +0000");
  EXPECT_EQ(formatDate(t, 5 * 3600 + 30 * 60), "Sun, 06 Dec 2026 09:05:07 +0530");
  EXPECT_EQ(formatDate(t, -(3 * 3600 + 30 * 60)), "Sun, 06 Dec 2026 09:05:07 -0330");
}

TEST(MessageId, SenderDomainOrHostName) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"a@example.org", "host", "example.org"}, {"a@b@example.org", "host", "host"},
      {"nobody", "host.lan", "host.lan"},       {"a@", "host", "host"},
      {"a@[10.0.0.1]", "host", "host"},         {"a@exa mple.org", "", "localhost"},
      {"a@x..y", "bad host", "localhost"},      {"a@bücher.de", "host", "xn--bcher-kva.de"},
      {"a@b\xFC.de", "host", "host"},
  };
  for (const auto& [sender, host, domain] : cases) {
    SCOPED_TRACE(sender);
    EXPECT_EQ(messageIdDomain(sender, host), domain);
  }
  const std::string id = makeMessageId(0x1234, std::string("\x00\xff", 2), "example.org");
  EXPECT_EQ(id, "<0000000000001234.00FF@example.org>");
}

}  // namespace
}  // namespace envoi::delivery
