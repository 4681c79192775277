// Base64 in 76-character lines, fed in blocks of any size.
#include "delivery/message/base64_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/wire_text.hpp"

namespace envoi::delivery {
namespace {

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> pattern(std::size_t size) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  return data;
}

// Encodes `data` handed over in blocks of `block` bytes (all at once for 0).
std::string encodeInBlocks(const std::vector<unsigned char>& data, std::size_t block) {
  Base64LineEncoder encoder;
  std::string out;
  if (block == 0) block = data.size();
  for (std::size_t at = 0; at < data.size(); at += block)
    encoder.encode(data.data() + at, std::min(block, data.size() - at), out);
  encoder.finish(out);
  return out;
}

// Decodes `text`, failing the test unless it has exactly the expected form:
// full 76-character lines joined by CRLF, a shorter last line, padding only at the end.
std::vector<unsigned char> decodeStrictly(const std::string& text) {
  const auto lines = envoi::testing::crlfLines(text);
  std::string joined;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 76u) << "line " << i;
    joined += lines[i];
  }
  EXPECT_LE(lines.back().size(), 76u);
  EXPECT_FALSE(lines.back().empty() && !text.empty()) << "line end after the last line";
  joined += lines.back();
  std::string why;
  const auto bytes = envoi::testing::decodeBase64(joined, &why);
  EXPECT_TRUE(bytes.has_value()) << why;
  if (!bytes) return {};
  return {bytes->begin(), bytes->end()};
}

TEST(Base64LineEncoder, KnownAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [input, text] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(encodeInBlocks(bytes(input), 0), text);
    EXPECT_EQ(encodeInBlocks(bytes(input), 1), text);
  }
}

TEST(Base64LineEncoder, BreaksLinesAt76WithoutATrailingLineEnd) {
  const std::string line(76, 'A');  // 57 zero bytes
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},
      {1, "AA=="},
      {2, "AAA="},
      {3, "AAAA"},
      {56, std::string(72, 'A') + "AAA="},
      {57, line},
      {58, line + "\r\nAA=="},
      {114, line + "\r\n" + line},
      {115, line + "\r\n" + line + "\r\nAA=="},
  };
  for (const auto& [size, text] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(encodeInBlocks(std::vector<unsigned char>(size, 0), 0), text);
  }
}

TEST(Base64LineEncoder, BlockBoundariesDoNotShowInTheText) {
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 56, 57, 58, 59, 113, 114, 115, 171, 4096, 58368 + 2};
  const std::size_t blocks[] = {1, 2, 3, 4, 5, 56, 57, 58, 76, 4095, 58368};
  for (const std::size_t size : sizes) {
    const auto data = pattern(size);
    const std::string whole = encodeInBlocks(data, 0);
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_EQ(decodeStrictly(whole), data);
    for (const std::size_t block : blocks) {
      SCOPED_TRACE("block " + std::to_string(block));
      EXPECT_EQ(encodeInBlocks(data, block), whole);
    }
  }
}

TEST(Base64LineEncoder, LargeRandomInputComesBack) {
  std::mt19937 random(20261216);
  std::vector<unsigned char> data(3 * 1024 * 1024 + 7);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  Base64LineEncoder encoder;
  std::string text;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t block = std::min<std::size_t>(random() % 100000, data.size() - at);
    encoder.encode(data.data() + at, block, text);
    at += block;
  }
  encoder.finish(text);
  EXPECT_EQ(decodeStrictly(text), data);
}

TEST(Base64LineEncoder, FinishAndResetStartANewStream) {
  Base64LineEncoder encoder;
  std::string text;
  const auto data = pattern(100);
  encoder.encode(data.data(), data.size(), text);
  encoder.finish(text);
  EXPECT_EQ(text, encodeInBlocks(data, 0));

  text.clear();
  encoder.encode(data.data(), 40, text);
  encoder.reset();
  text.clear();
  encoder.encode(data.data(), data.size(), text);
  encoder.finish(text);
  EXPECT_EQ(text, encodeInBlocks(data, 0));
}

}  // namespace
}  // namespace envoi::delivery
