// Base64 in 76-character lines, fed in blocks of any size.
#include "delivery/base64_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (end == std::string::npos) {
      EXPECT_LE(line.size(), 76u);
      EXPECT_FALSE(line.empty() && !text.empty()) << "line end after the last line";
      joined += line;
      break;
    }
    EXPECT_EQ(line.size(), 76u) << "line at " << start;
    joined += line;
    start = end + 2;
  }
  EXPECT_EQ(joined.size() % 4, 0u);
  std::vector<unsigned char> out;
  unsigned bits = 0;
  unsigned count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '=') {
      ++padding;
      continue;
    }
    EXPECT_EQ(padding, 0u) << "data after padding at " << i;
    const auto value = alphabet.find(joined[i]);
    EXPECT_NE(value, std::string::npos) << "character " << int(joined[i]) << " at " << i;
    bits = (bits << 6) | static_cast<unsigned>(value & 63);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> count));
    }
  }
  EXPECT_LE(padding, 2u);
  return out;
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
