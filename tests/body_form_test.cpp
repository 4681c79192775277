// The body's wire form: line ends, 7bit or quoted-printable, and the type.
#include "delivery/body_form.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/wire_text.hpp"

namespace envoi::delivery {
namespace {

using envoi::testing::crlfLines;

// Reverses quoted-printable, for checking what a reader gets back.
std::string decodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

TEST(PrepareBody, ChoosesEncodingAndCharset) {
  struct Case {
    std::string text;
    std::string data;  // empty: check by decoding instead
    std::string type;
    std::string encoding;
  };
  const Case cases[] = {
      {"", "", "text/plain", "7bit"},
      {"a\nb\r\nc\rd\n", "a\r\nb\r\nc\r\nd\r\n", "text/plain", "7bit"},
      {".\n.x\n", ".\r\n.x\r\n", "text/plain", "7bit"},
      {std::string(998, 'x'), std::string(998, 'x'), "text/plain", "7bit"},
      {std::string(999, 'x'), "", "text/plain", "quoted-printable"},
      {"Grüße\n", "Gr=C3=BC=C3=9Fe\r\n", "text/plain; charset=utf-8", "quoted-printable"},
      {"caf\xE9\n", "caf=E9\r\n", "text/plain", "quoted-printable"},
      {std::string("a\0b", 3), "a=00b", "text/plain", "quoted-printable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    const BodyForm form = prepareBody(c.text);
    EXPECT_EQ(form.contentType, c.type);
    EXPECT_EQ(form.transferEncoding, c.encoding);
    if (!c.data.empty() || c.text.empty()) {
      EXPECT_EQ(form.data, c.data);
    }
    if (c.encoding == "quoted-printable") {
      EXPECT_EQ(decodeQuotedPrintable(form.data), normaliseLineEnds(c.text));
    }
  }
}

TEST(EncodeQuotedPrintable, EveryByteComesBackWithinLineLimits) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string texts[] = {
      normaliseLineEnds(all + all + "\n" + all),
      std::string(2000, 'y') + "\r\n" + std::string(300, '='),
      "trailing space \r\ntrailing tab\t\r\n\t \r\n",
      "ends with space ",
      std::string(74, 'a') + "\xE9" + std::string(80, 'b'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 30)));
    const std::string encoded = encodeQuotedPrintable(text);
    EXPECT_EQ(decodeQuotedPrintable(encoded), text);
    for (const auto& line : crlfLines(encoded)) {
      EXPECT_LE(line.size(), 76u);
      if (!line.empty()) {
        EXPECT_NE(line.back(), ' ');
        EXPECT_NE(line.back(), '\t');
      }
      for (const char c : line) EXPECT_TRUE((c >= 0x21 && c < 0x7F) || c == ' ' || c == '\t');
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
