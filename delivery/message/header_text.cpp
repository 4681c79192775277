// Header values: subject encoding, Date, Message-ID.
#include "delivery/message/header_text.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/hex_digits.hpp"
#include "delivery/message/address_rules.hpp"
#include "delivery/message/base64_lines.hpp"

namespace envoi::delivery {
namespace {

// Printable ASCII and tabs only: a header value that can go out as it is.
bool isPlainText(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c >= 0x7F) && c != '\t') return false;
  }
  return true;
}

// One encoded word's worth of base64: always shorter than a line, so the
// line encoder adds no break.
std::string base64(const std::string& bytes) {
  std::string out;
  Base64LineEncoder encoder;
  encoder.encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  encoder.finish(out);
  return out;
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr std::size_t kSubjectPrefix = 9;  // "Subject: "

bool isWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// `text` (printable ASCII and tabs) folded for a Subject line: a line break
// goes before white space, which then starts the next line, so that
// unfolding (taking the line breaks out) gives `text` back. Lines are kept
// within 78 columns where white space allows and never pass 998; a break
// never leaves a line of white space alone. Nothing when a stretch without
// white space is too long for one line.
std::optional<std::string> foldAtWhiteSpace(const std::string& text) {
  // Where a line may start: the first of a run of white space that follows
  // other text and is followed by other text.
  std::vector<std::size_t> breaks;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!isWhiteSpace(text[i]) || isWhiteSpace(text[i - 1])) continue;
    std::size_t next = i;
    while (next < text.size() && isWhiteSpace(text[next])) ++next;
    if (next < text.size()) breaks.push_back(i);
  }
  breaks.push_back(text.size());  // the end, where the last line stops

  std::string out;
  std::size_t start = 0;
  std::size_t prefix = kSubjectPrefix;
  std::size_t candidate = 0;  // index into breaks
  while (start < text.size()) {
    // The furthest break that keeps the line within 78 columns; failing
    // that, the nearest one, which must keep it within 998.
    std::size_t stop = breaks[candidate];
    while (candidate + 1 < breaks.size() && prefix + breaks[candidate + 1] - start <= kHeaderFoldAt)
      stop = breaks[++candidate];
    if (prefix + stop - start > kLineLimit) return std::nullopt;
    if (start != 0) out += "\r\n";
    out.append(text, start, stop - start);
    start = stop;
    prefix = 0;
    ++candidate;
  }
  return out;
}

}  // namespace

std::size_t utf8SequenceAt(const std::string& text, std::size_t at) {
  char32_t character = 0;
  return utf8SequenceAt(text, at, character);
}

std::size_t utf8SequenceAt(const std::string& text, std::size_t at, char32_t& character) {
  const std::size_t n = text.size();
  const unsigned char c = static_cast<unsigned char>(text[at]);
  std::size_t extra;
  std::uint32_t code;
  if (c < 0x80) {
    character = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (n - at <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[at + k]);
    if (!isContinuationByte(d)) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  character = code;
  return extra + 1;
}

bool isValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string encodeSubject(const std::string& subject) {
  // A line break in a subject can only be a mistake or an attack; show it as
  // the space that unfolding a header would give.
  std::string text;
  for (std::size_t i = 0; i < subject.size(); ++i) {
    if (subject[i] == '\r' && i + 1 < subject.size() && subject[i + 1] == '\n') continue;
    text += (subject[i] == '\r' || subject[i] == '\n') ? ' ' : subject[i];
  }
  if (isPlainText(text)) {
    if (std::optional<std::string> folded = foldAtWhiteSpace(text)) return std::move(*folded);
  }

  // "Subject: " takes 9 columns on the first line, a folding space one on
  // the others; an encoded word "=?UTF-8?B?...?=" adds 12 to its base64.
  const bool utf8 = isValidUtf8(text);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t room = first ? kHeaderFoldAt - kSubjectPrefix - 12 : kHeaderFoldAt - 1 - 12;
    std::size_t take = std::min(text.size() - start, room / 4 * 3);
    // Keep each character whole inside one word, as decoders expect.
    if (utf8 && start + take < text.size()) {
      while (take > 1 && isContinuationByte(static_cast<unsigned char>(text[start + take]))) --take;
    }
    if (!first) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(text.substr(start, take)) + "?=";
    start += take;
    first = false;
  }
  return out;
}

std::string formatDate(const std::tm& local, long utcOffsetSeconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char sign = utcOffsetSeconds < 0 ? '-' : '+';
  const long offset = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[(local.tm_wday % 7 + 7) % 7], local.tm_mday,
                kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, sign, offset / 3600, offset % 3600 / 60);
  return buffer;
}

std::string messageIdDomain(const std::string& sender, const std::string& fallback) {
  if (const auto domain = addressDomain(sender)) {
    if (const auto ascii = asciiDomain(*domain); ascii && isPlainHostName(*ascii)) return *ascii;
  }
  if (isPlainHostName(fallback)) return fallback;
  return "localhost";
}

std::string makeMessageId(std::uint64_t nowMicros, const std::string& random16,
                          const std::string& domain) {
  std::string unique;
  for (int shift = 60; shift >= 0; shift -= 4) unique += hexDigit(nowMicros >> shift);
  unique += '.';
  for (const char ch : random16) {
    appendHexByte(unique, static_cast<unsigned char>(ch));
  }
  return "<" + unique + "@" + domain + ">";
}

}  // namespace envoi::delivery
