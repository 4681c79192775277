// The body's wire form: line ends, 7bit or quoted-printable, and the type.
#include "delivery/message/body_form.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/wire_text.hpp"

namespace envoi::delivery {
namespace {

using envoi::testing::crlfLines;

// CR, LF and CRLF made CRLF, as a reader sees the text's lines.
std::string normaliseLineEnds(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The whole wire form of `text` as `form` says, read in large blocks.
std::string wireForm(const std::string& text, const BodyForm& form) {
  BodyStream stream(text, form);
  std::string out(65536, '\0');
  std::string whole;
  while (const std::size_t n = stream.read(out.data(), out.size())) whole.append(out, 0, n);
  return whole;
}

// The whole quoted-printable wire form of `text`.
std::string encodeQuotedPrintable(const std::string& text) {
  BodyForm form;
  form.transferEncoding = "quoted-printable";
  return wireForm(text, form);
}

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

TEST(DescribeBody, ChoosesEncodingAndCharset) {
  struct Case {
    std::string text;
    std::string data;  // empty: check by decoding instead
    std::string type;
    std::string encoding;
    std::string other;  // the charset of the system's other text
  };
  const Case cases[] = {
      {"", "", "text/plain", "7bit", ""},
      {"a\nb\r\nc\rd\n", "a\r\nb\r\nc\r\nd\r\n", "text/plain", "7bit", ""},
      {".\n.x\n", ".\r\n.x\r\n", "text/plain", "7bit", ""},
      {std::string(998, 'x'), std::string(998, 'x'), "text/plain", "7bit", ""},
      {std::string(999, 'x'), "", "text/plain", "quoted-printable", ""},
      {"Grüße\n", "Gr=C3=BC=C3=9Fe\r\n", "text/plain; charset=utf-8", "quoted-printable", ""},
      {"caf\xE9\n", "caf=E9\r\n", "text/plain", "quoted-printable", ""},
      {std::string("a\0b", 3), "a=00b", "text/plain", "quoted-printable", ""},
      // Text that is not UTF-8 is declared in the other charset, when there is one.
      {"caf\xE9\n", "caf=E9\r\n", "text/plain; charset=windows-1252", "quoted-printable",
       "windows-1252"},
      {"Grüße\n", "", "text/plain; charset=utf-8", "quoted-printable", "windows-1252"},
      {"plain\n", "plain\r\n", "text/plain", "7bit", "windows-1252"},
      {std::string("a\0b", 3), "a=00b", "text/plain", "quoted-printable", "Shift_JIS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)) + " other charset " + c.other);
    const BodyForm form = describeBody(c.text, c.other);
    const std::string data = wireForm(c.text, form);
    EXPECT_EQ(form.contentType, c.type);
    EXPECT_EQ(form.transferEncoding, c.encoding);
    if (!c.data.empty() || c.text.empty()) {
      EXPECT_EQ(data, c.data);
    }
    if (c.encoding == "quoted-printable") {
      EXPECT_EQ(decodeQuotedPrintable(data), normaliseLineEnds(c.text));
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

// The wire form reads the same whatever the read size, also after a rewind,
// and gives the text back wherever the encoder's stretches cut it (a CRLF
// split, a trailing blank before a line end, a soft break).
TEST(BodyStream, MatchesTheWholeTextFormWhateverTheReadSize) {
  std::string mixed;
  for (int i = 0; i < 40000; ++i) {
    const char pieces[] = {'a', ' ', '\t', '\r', '\n', '=', '.', '\0', '\xc3', '\xa9'};
    mixed += pieces[(i * 7 + i / 13) % 10];
  }
  const std::string texts[] = {
      "",
      "short line\n",
      std::string(16383, 'x') + "\r\n" + std::string(3000, 'y') + " \n",
      std::string(16384, 'x') + " \r\n.\r\n",
      mixed,
  };
  for (const std::string& text : texts) {
    const BodyForm whole = describeBody(text, "");
    const std::string data = wireForm(text, whole);
    if (whole.transferEncoding == "7bit") {
      EXPECT_EQ(data, normaliseLineEnds(text));
    } else {
      EXPECT_EQ(decodeQuotedPrintable(data), normaliseLineEnds(text));
    }
    for (const std::size_t size : {1u, 7u, 76u, 4096u, 65536u}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes read " + std::to_string(size) +
                   " at a time");
      BodyStream stream(text, whole);
      std::string streamed;
      std::string buffer(size, '\0');
      while (const std::size_t n = stream.read(buffer.data(), size)) streamed.append(buffer, 0, n);
      EXPECT_EQ(streamed, data);
      stream.rewind();
      streamed.clear();
      while (const std::size_t n = stream.read(buffer.data(), size)) streamed.append(buffer, 0, n);
      EXPECT_EQ(streamed, data) << "after a rewind";
    }
  }
}

}  // namespace
}  // namespace envoi::delivery
