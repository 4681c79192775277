// ASCII's classes and case, at the edges of each range and past ASCII, where
// a locale's functions would differ.
#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace envoi {
namespace {

TEST(Ascii, ClassesEndAtTheRangeEdges) {
  struct Case {
    char c;
    bool letter, digit, hex;
  };
  const Case cases[] = {
      {'a', true, false, true},      {'z', true, false, false},     {'A', true, false, true},
      {'Z', true, false, false},     {'f', true, false, true},      {'g', true, false, false},
      {'F', true, false, true},      {'G', true, false, false},     {'0', false, true, true},
      {'9', false, true, true},      {'@', false, false, false},    {'[', false, false, false},
      {'`', false, false, false},    {'{', false, false, false},    {'/', false, false, false},
      {':', false, false, false},    {'-', false, false, false},    {'\0', false, false, false},
      {'\xC3', false, false, false}, {'\xE9', false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.c)));
    EXPECT_EQ(isAsciiLetter(k.c), k.letter);
    EXPECT_EQ(isAsciiDigit(k.c), k.digit);
    EXPECT_EQ(isAsciiLetterOrDigit(k.c), k.letter || k.digit);
    EXPECT_EQ(isAsciiHexDigit(k.c), k.hex);
  }
}

TEST(Ascii, CaseChangesAsciiLettersOnly) {
  EXPECT_EQ(asciiLowered("MiXeD-Case_09.EXAMPLE"), "mixed-case_09.example");
  // Latin-1 and UTF-8 bytes keep their value; "@" and "[" sit beside the
  // capitals, "`" and "{" beside the small letters.
  EXPECT_EQ(asciiLowered("\xC3\x89T\xC9@[`{"), "\xC3\x89t\xC9@[`{");
  EXPECT_EQ(asciiUpper('a'), 'A');
  EXPECT_EQ(asciiUpper('{'), '{');
  EXPECT_EQ(asciiUpper('\xE9'), '\xE9');
  EXPECT_TRUE(equalsIgnoringAsciiCase("STARTTLS", "StartTls"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("STARTTLS", "STARTTL"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
}

}  // namespace
}  // namespace envoi
