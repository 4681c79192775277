// Outside text on a terminal: standard error escapes every byte outside
// printable ASCII; the summary keeps well-formed UTF-8 that only shows.
#include "delivery/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace envoi::delivery {
namespace {

TEST(ShownText, StandardErrorShowsPrintableAsciiOnlyAndTheSummaryKeepsUtf8Text) {
  struct Case {
    std::string text;
    std::string diagnostic;
    std::string summary;
  };
  const Case cases[] = {
      {"", "", ""},
      {"550 5.1.1 <a@x.test>: no", "550 5.1.1 <a@x.test>: no", "550 5.1.1 <a@x.test>: no"},
      {std::string("\0\t\r\n\x1b[1m\x07\x7f", 10), "\\x00\\x09\\x0d\\x0a\\x1b[1m\\x07\\x7f",
       "\\x00\\x09\\x0d\\x0a\\x1b[1m\\x07\\x7f"},
      {"C:\\x41\\", "C:\\\\x41\\\\", "C:\\\\x41\\\\"},
      {"J\xC3\xB6rg \xE2\x82\xAC", "J\\xc3\\xb6rg \\xe2\\x82\\xac", "J\xC3\xB6rg \xE2\x82\xAC"},
      // A certificate's name that would turn the line around and ring.
      {"evil\xE2\x80\xAE"
       "gpj.exe\x07",
       "evil\\xe2\\x80\\xaegpj.exe\\x07", "evil\\xe2\\x80\\xaegpj.exe\\x07"},
      {"\xC2\x9B"
       "2J \xFF\xC3(",
       "\\xc2\\x9b2J \\xff\\xc3(", "\\xc2\\x9b2J \\xff\\xc3("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(diagnosticText(c.text), c.diagnostic);
    EXPECT_EQ(summaryText(c.text), c.summary);
  }
}

TEST(ShownText, EveryByteTakesTheWidthItShowsIn) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const auto byte = static_cast<unsigned char>(value);
    EXPECT_EQ(diagnosticWidth(byte),
              diagnosticText(std::string(1, static_cast<char>(byte))).size());
  }
}

}  // namespace
}  // namespace envoi::delivery
