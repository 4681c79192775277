// Outside text on a terminal: standard error escapes every byte outside
// printable ASCII; the summary keeps well-formed UTF-8 that only shows; in
// both, "\xHH" is the one escape and every other backslash is itself.
#include "delivery/message/shown_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace envoi::delivery {
namespace {

// Reads a shown text back as its reader would: every "\xHH" (either case)
// is the byte HH, every other byte, a backslash included, is itself.
std::string readBack(const std::string& shown) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' && hex(shown[i + 2]) >= 0 &&
        hex(shown[i + 3]) >= 0) {
      bytes += static_cast<char>(hex(shown[i + 2]) * 16 + hex(shown[i + 3]));
      i += 3;
    } else {
      bytes += shown[i];
    }
  }
  return bytes;
}

// Texts where a backslash meets what could read as an escape, and random
// ones over the bytes that matter here, dense in backslashes.
std::vector<std::string> textsToTry() {
  std::vector<std::string> texts = {
      "",
      "\\",
      "\\\\",
      "\\x",
      "\\x4",
      "\\x41",
      "\\xAf",
      "\\xg1",
      "\\X41",
      "\\\\x41",
      "\\x5c",
      "\\x5cx41",
      "x41\\",
      "\\\x01",
      "\\x\x01",
      "\\x4\x01",
      "\\x4\\x41",
      "\\\\\\x41",
      "\\x\xC3\xB6",
      "\\x4\xC3\xB6",
      "\\\xE2\x80\xAE",
      "a\\x41\\x4",
      "\\\\\\",
      "\\xff\\",
      "\\\xC3\\x41\xB6",
  };
  const std::string alphabet("\\\\\\xxx4aFg \x01\x7f\xC3\xB6\xE2\x80\xAE\xFF\0", 20);
  std::mt19937 random(20261218);
  for (int n = 0; n < 2000; ++n) {
    std::string text(random() % 12, ' ');
    for (char& byte : text) byte = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  return texts;
}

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
      // Paths read as they are; only a backslash that would start an escape is one.
      {"Z:\\tmp\\report.txt", "Z:\\tmp\\report.txt", "Z:\\tmp\\report.txt"},
      {"\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share\\"},
      {"C:\\x41\\xAf\\xg1\\X41\\x4", "C:\\x5cx41\\x5cxAf\\xg1\\X41\\x4",
       "C:\\x5cx41\\x5cxAf\\xg1\\X41\\x4"},
      // Only the bytes of the text decide, not how they show.
      {"\\\\x41 \\\x01 \\x\x01", "\\\\x5cx41 \\\\x01 \\x\\x01", "\\\\x5cx41 \\\\x01 \\x\\x01"},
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

TEST(ShownText, EveryShownTextReadsBackToItsBytes) {
  for (const std::string& text : textsToTry()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(readBack(diagnosticText(text)), text);
    EXPECT_EQ(readBack(summaryText(text)), text);
  }
}

TEST(ShownText, GrowthIsWhatTheNextByteAddsToTheShownText) {
  for (const std::string& text : textsToTry()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t before = diagnosticText(text).size();
    for (int value = 0; value < 256; ++value) {
      const char next = static_cast<char>(value);
      EXPECT_EQ(diagnosticGrowth(text, next), diagnosticText(text + next).size() - before)
          << "next byte " << value;
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
