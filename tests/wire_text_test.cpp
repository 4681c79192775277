// The tests' own base64 reader: known answers, and every malformed text refused.
#include "tests/wire_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace envoi::testing {
namespace {

TEST(DecodeBase64, ReadsKnownAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmFy", "foobar"},
      {"AP/+", std::string("\0\xff\xfe", 3)},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeBase64(text), bytes);
  }
}

TEST(DecodeBase64, RefusesAnythingMalformed) {
  const std::string cases[] = {
      "Zg",       "Zg=",    "Zm9vY",  // lengths that are no multiple of 4
      "Zm 9",     "Zg\r\n", "Zm-_",   // spaces, line ends, the URL-safe alphabet
      "Zg=A",     "=Zg=",   "Z===",   // "=" before the end, or three of them
      "Zg==Zg==", "====",             // padding in the middle, padding only
      "Zh==",     "Zm9=",             // bits left over by the padding not zero
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_EQ(decodeBase64(text, &why), std::nullopt);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace envoi::testing
