// Attachment types by file-name extension, and the attachment's
// Content-Disposition line read back strictly.
#include "delivery/message/attachment_part.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "delivery/message/header_text.hpp"
#include "tests/wire_text.hpp"

namespace envoi::delivery {
namespace {

using envoi::testing::crlfLines;

TEST(AttachmentType, FollowsTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "application/pdf"},
      {"REPORT.PDF", "application/pdf"},
      {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"notes.txt", "text/plain"},
      {"a.htm", "text/html"},
      {"a.html", "text/html"},
      {"a.xml", "application/xml"},
      {"data.bin", "application/octet-stream"},
      {"archive.pdf.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"pdf", "application/octet-stream"},
      {".pdf", "application/pdf"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(attachmentType(name), type);
  }
}

// A Content-Disposition line as a strict reader sees it.
struct Disposition {
  std::string name;                   // the RFC 2231 name when there is one, else `filename`
  std::optional<std::string> plain;   // the `filename` parameter
  std::vector<std::string> segments;  // the decoded RFC 2231 pieces, in order
  std::size_t longestLine = 0;
};

bool isTokenChar(char c) {
  return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

std::optional<std::string> percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!isTokenChar(text[i]) || std::strchr("*'%", text[i]) != nullptr) return std::nullopt;
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string hex = text.substr(i + 1, 2);
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return out;
}

// Reads `line` as RFC 2045/2183/2231 prescribe and nothing more lenient:
// folds only as CRLF and white space, no line of white space alone, only
// printable ASCII, "attachment", parameters as tokens or quoted strings,
// no parameter twice, continuations numbered from 0 without a gap, and
// UTF-8 as the only charset. Nothing, with `why` set, when it is not so.
std::optional<Disposition> readDisposition(const std::string& line, std::string& why) {
  const std::string prefix = "Content-Disposition:";
  if (line.compare(0, prefix.size(), prefix) != 0) return why = "field name", std::nullopt;
  Disposition result;
  std::string text;
  const auto lines = crlfLines(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& physical = lines[i];
    result.longestLine = std::max(result.longestLine, physical.size());
    if (i > 0 && (physical.empty() || (physical[0] != ' ' && physical[0] != '\t')))
      return why = "continuation without white space", std::nullopt;
    if (physical.find_first_not_of(" \t") == std::string::npos)
      return why = "a line of white space alone", std::nullopt;
    for (const char c : physical)
      if ((c < 0x20 || c >= 0x7F) && c != '\t') return why = "byte outside ASCII", std::nullopt;
    text += physical;
  }

  std::size_t at = prefix.size();
  const auto skipSpace = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  const auto token = [&] {
    const std::size_t start = at;
    while (at < text.size() && isTokenChar(text[at])) ++at;
    return text.substr(start, at - start);
  };
  skipSpace();
  if (token() != "attachment") return why = "disposition type", std::nullopt;
  std::map<std::string, std::string> parameters;
  while (skipSpace(), at < text.size()) {
    if (text[at++] != ';') return why = "no ';' between parameters", std::nullopt;
    skipSpace();
    const std::string attribute = token();
    if (attribute.empty() || at >= text.size() || text[at++] != '=')
      return why = "parameter without '='", std::nullopt;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && ++at == text.size()) break;
        value += text[at];
      }
      if (at++ >= text.size()) return why = "unterminated quoted string", std::nullopt;
    } else {
      value = token();
      if (value.empty()) return why = "empty value", std::nullopt;
    }
    if (!parameters.emplace(attribute, value).second)
      return why = "parameter twice: " + attribute, std::nullopt;
  }

  if (const auto plain = parameters.find("filename"); plain != parameters.end()) {
    result.plain = plain->second;
    parameters.erase(plain);
  }
  std::vector<std::pair<std::string, bool>> pieces;  // value, extended
  if (const auto single = parameters.find("filename*"); single != parameters.end()) {
    pieces.emplace_back(single->second, true);
    parameters.erase(single);
  }
  for (int n = 0; pieces.empty() || n > 0; ++n) {
    const std::string base = "filename*" + std::to_string(n);
    const auto extended = parameters.find(base + "*");
    const auto quoted = parameters.find(base);
    if (extended == parameters.end() && quoted == parameters.end()) break;
    if (extended != parameters.end() && quoted != parameters.end())
      return why = "both forms of " + base, std::nullopt;
    const auto found = extended != parameters.end() ? extended : quoted;
    pieces.emplace_back(found->second, found == extended);
    parameters.erase(found);
  }
  if (!parameters.empty())
    return why = "stray parameter " + parameters.begin()->first, std::nullopt;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string value = pieces[i].first;
    if (pieces[i].second) {
      if (i == 0) {
        const std::string charset = "UTF-8''";
        if (value.compare(0, charset.size(), charset) != 0) return why = "charset", std::nullopt;
        value.erase(0, charset.size());
      }
      const auto decoded = percentDecoded(value);
      if (!decoded) return why = "percent encoding: " + value, std::nullopt;
      value = *decoded;
    }
    result.segments.push_back(value);
    result.name += value;
  }
  if (pieces.empty()) {
    if (!result.plain) return why = "no file name", std::nullopt;
    result.name = *result.plain;
  }
  return result;
}

TEST(AttachmentDisposition, ShortNamesGiveTheseLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "Content-Disposition: attachment; filename=\"report.pdf\""},
      {"say \"hi\" \\o/.txt",
       "Content-Disposition: attachment; filename=\"say \\\"hi\\\" \\\\o/.txt\""},
      {"100% (draft)'s;x=y.pdf",
       "Content-Disposition: attachment; filename=\"100% (draft)'s;x=y.pdf\""},
      {"bücher.pdf",
       "Content-Disposition: attachment; filename*=UTF-8''b%C3%BCcher.pdf;\r\n"
       " filename=\"b_cher.pdf\""},
      {"日本.txt",
       "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt;\r\n"
       " filename=\"__.txt\""},
      {"50% ü'*.txt",
       "Content-Disposition: attachment; filename*=UTF-8''50%25%20%C3%BC%27%2A.txt;\r\n"
       " filename=\"50% _'*.txt\""},
      // Control bytes, bytes that are no UTF-8 and UTF-8 control characters
      // never reach the line.
      {"a\r\nBcc: x@y.test\r\n\r\n.txt",
       "Content-Disposition: attachment; filename=\"a__Bcc: x@y.test____.txt\""},
      {std::string("nul\0\t\x7f.txt", 10),
       "Content-Disposition: attachment; filename=\"nul___.txt\""},
      {"latin \xE9t\xE9.txt", "Content-Disposition: attachment; filename=\"latin _t_.txt\""},
      {"c1\xC2\x85\xC2\x9F.txt", "Content-Disposition: attachment; filename=\"c1__.txt\""},
      {"é\r\n.txt",
       "Content-Disposition: attachment; filename*=UTF-8''%C3%A9__.txt;\r\n"
       " filename=\"___.txt\""},
      {"", "Content-Disposition: attachment"},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(attachmentDisposition(name), line);
  }
}

TEST(AttachmentDisposition, ReadsBackStrictlyWithinLineLimits) {
  std::string cyrillic;  // 127 two-byte characters, as long as a file name may be
  for (int i = 0; i < 127; ++i) cyrillic += "Ж";
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "😀";
  std::string quotes;
  for (int i = 0; i < 700; ++i) quotes += "\"\\";
  struct Case {
    const char* what;
    std::string name;
    std::size_t lineLimit;
    std::optional<std::string> plain;  // expected fallback; unchecked when absent
  };
  const Case cases[] = {
      {"short", "report.pdf", 78, "report.pdf"},
      {"ASCII past one line", std::string(70, 'a') + ".pdf", 998, std::string(70, 'a') + ".pdf"},
      {"ASCII at the longest quoted", std::string(980, 'a'), 998, std::string(980, 'a')},
      {"ASCII past 998", std::string(5000, 'b') + ".txt", 78, std::nullopt},
      {"quotes and backslashes past 998", quotes, 78, std::nullopt},
      {"Cyrillic", cyrillic + ".pdf", 998, std::string(127, '_') + ".pdf"},
      {"emoji", emoji, 78, std::string(60, '_')},
      // A fallback too long for one line keeps its end, extension and all.
      {"long UTF-8",
       cyrillic + cyrillic + cyrillic + cyrillic + cyrillic + cyrillic + cyrillic + cyrillic +
           ".pdf",
       998, std::string(981, '_') + ".pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = attachmentDisposition(c.name);
    std::string why;
    const auto read = readDisposition(line, why);
    ASSERT_TRUE(read.has_value()) << why << "\n" << line;
    EXPECT_EQ(read->name, c.name);
    EXPECT_LE(read->longestLine, c.lineLimit);
    if (c.plain) {
      EXPECT_EQ(read->plain, c.plain);
    }
    // The RFC 2231 pieces keep within 78 and each holds whole characters.
    for (const auto& physical : crlfLines(line)) {
      if (physical.find("filename*") != std::string::npos) {
        EXPECT_LE(physical.size(), 78u);
      }
    }
    for (const auto& segment : read->segments) EXPECT_TRUE(isValidUtf8(segment)) << segment;
  }
}

TEST(BaseName, TakesWhatFollowsTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"/tmp/report.pdf", "report.pdf"},
      {"C:\\dir\\r.pdf", "r.pdf"},
      {"a\\b/c", "c"},
      {"a/b\\c", "c"},
      {"dir/", ""},
      {"dir\\", ""},
      {"", ""},
      {"C:r.pdf", "C:r.pdf"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(baseName(path), name);
  }
}

}  // namespace
}  // namespace envoi::delivery
