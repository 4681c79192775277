// The body file's byte-order mark: UTF-16 made UTF-8, a UTF-8 mark dropped,
// malformed UTF-16 refused.
#include "delivery/message/body_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace envoi::delivery {
namespace {

using namespace std::string_literals;

// `text` (UTF-16 code units) as little- or big-endian bytes.
std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(BodyTextOf, ReadsTheByteOrderMark) {
  // A line of every width of UTF-8 (1 to 4 bytes: the last a surrogate pair),
  // CR LF line ends, a NUL, a U+FEFF that is not at the start.
  const std::u16string units = u"Grüße € \U0001F600\r\nx\0y\uFEFF\n"s;
  const std::string utf8 = u8"Grüße € \U0001F600\r\nx\0y\uFEFF\n"s;
  struct Case {
    const char* name;
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"UTF-16LE", utf16(u"\uFEFF" + units, false), utf8},
      {"UTF-16BE", utf16(u"\uFEFF" + units, true), utf8},
      {"UTF-16LE, the mark alone", "\xFF\xFE", ""},
      {"UTF-16BE, the highest code point", utf16(u"\uFEFF\U0010FFFF", true), "\xF4\x8F\xBF\xBF"},
      {"UTF-8 mark", "\xEF\xBB\xBF" + utf8, utf8},
      {"UTF-8 mark, twice: the second is text", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"no mark", utf8, utf8},
      {"no mark, not UTF-8", "caf\xE9\r\n", "caf\xE9\r\n"},
      {"a mark not at the start", "a\xFF\xFE", "a\xFF\xFE"},
      {"half a UTF-8 mark", "\xEF\xBB", "\xEF\xBB"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> text = bodyTextOf(c.content);
    ASSERT_TRUE(text) << text.failure().error;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(BodyTextOf, RefusesMalformedUtf16) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  const std::string lone = "UTF-16 text with a lone surrogate at byte ";
  const Case cases[] = {
      {"odd length",
       "\xFF\xFE"
       "a\0b"s,
       "UTF-16 text of an odd number of bytes"},
      {"odd length, BE", "\xFE\xFF\0"s, "UTF-16 text of an odd number of bytes"},
      {"high surrogate last", utf16(u"\uFEFFab\xD83D", false), lone + "6"},
      {"high surrogate before text", utf16(u"\uFEFF\xD83Dx", true), lone + "2"},
      {"two high surrogates", utf16(u"\uFEFF\xD83D\xD83D\xDE00", false), lone + "2"},
      {"low surrogate alone", utf16(u"\uFEFFa\xDE00", true), lone + "4"},
      {"low before high", utf16(u"\uFEFF\xDE00\xD83D", false), lone + "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> text = bodyTextOf(c.content);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.failure().error, c.error);
  }
}

}  // namespace
}  // namespace envoi::delivery
