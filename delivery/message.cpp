// Message composition: header values and body form.
#include "delivery/message.hpp"

#include <cctype>
#include <cstdio>

#include "delivery/base64_lines.hpp"

namespace envoi::delivery {
namespace {

const char kHex[] = "0123456789ABCDEF";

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

bool isDotAtom(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool atext = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || (c == '-' || c == '_' || c == '.');
    if (!atext || (c == '.' && previous == '.')) return false;
    previous = ch;
  }
  return true;
}

}  // namespace

bool hasControlBytes(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool isValidUtf8(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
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
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if (!isContinuationByte(d)) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string normaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string encodeSubject(const std::string& subject) {
  if (isPlainText(subject)) return subject;

  // A line break in a subject can only be a mistake or an attack; show it as
  // the space that unfolding a header would give.
  std::string text;
  for (std::size_t i = 0; i < subject.size(); ++i) {
    if (subject[i] == '\r' && i + 1 < subject.size() && subject[i + 1] == '\n') continue;
    text += (subject[i] == '\r' || subject[i] == '\n') ? ' ' : subject[i];
  }
  if (isPlainText(text)) return text;

  // "Subject: " takes 9 columns on the first line, a folding space one on
  // the others; an encoded word "=?UTF-8?B?...?=" adds 12 to its base64.
  const bool utf8 = isValidUtf8(text);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t room = first ? 78 - 9 - 12 : 78 - 1 - 12;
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
  const auto at = sender.rfind('@');
  if (at != std::string::npos && isDotAtom(sender.substr(at + 1))) return sender.substr(at + 1);
  if (isDotAtom(fallback)) return fallback;
  return "localhost";
}

std::string makeMessageId(std::uint64_t nowMicros, const std::string& random16,
                          const std::string& domain) {
  std::string unique;
  for (int shift = 60; shift >= 0; shift -= 4) unique += kHex[(nowMicros >> shift) & 15];
  unique += '.';
  for (const char ch : random16) {
    const unsigned char c = static_cast<unsigned char>(ch);
    unique += kHex[c >> 4];
    unique += kHex[c & 15];
  }
  return "<" + unique + "@" + domain + ">";
}

std::string encodeQuotedPrintable(const std::string& crlfText) {
  std::string out;
  out.reserve(crlfText.size() * 3 / 2);
  std::size_t column = 0;
  auto emit = [&](const char* piece, std::size_t length, bool lineEndsAfter) {
    // A soft break "=" must fit too, unless the line ends right here.
    const std::size_t limit = lineEndsAfter ? 76 : 75;
    if (column + length > limit) {
      out += "=\r\n";
      column = 0;
    }
    out.append(piece, length);
    column += length;
  };
  const std::size_t n = crlfText.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(crlfText[i]);
    if (c == '\r' && i + 1 < n && crlfText[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const bool lineEndsAfter = i + 1 == n || (crlfText[i + 1] == '\r' && i + 2 < n &&
                                              crlfText[i + 2] == '\n');
    const bool literal = (c >= 33 && c <= 126 && c != '=') ||
                         ((c == ' ' || c == '\t') && !lineEndsAfter);
    if (literal) {
      const char piece[1] = {static_cast<char>(c)};
      emit(piece, 1, lineEndsAfter);
    } else {
      const char piece[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      emit(piece, 3, lineEndsAfter);
    }
  }
  return out;
}

BodyForm prepareBody(const std::string& text) {
  BodyForm form;
  std::string crlf = normaliseLineEnds(text);
  bool sevenBit = true;
  bool high = false;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(crlf[i]);
    if (c == '\r') {  // always the start of CRLF here
      lineLength = 0;
      ++i;
      continue;
    }
    if (c >= 0x80) high = true;
    if (c == 0 || c >= 0x80 || ++lineLength > 998) sevenBit = false;
  }
  form.contentType = high && isValidUtf8(crlf) ? "text/plain; charset=utf-8" : "text/plain";
  if (sevenBit) {
    form.transferEncoding = "7bit";
    form.data = std::move(crlf);
  } else {
    form.transferEncoding = "quoted-printable";
    form.data = encodeQuotedPrintable(crlf);
  }
  return form;
}

std::string attachmentType(const std::string& fileName) {
  struct Known {
    const char* extension;
    const char* type;
  };
  static const Known known[] = {{".gif", "image/gif"},       {".jpg", "image/jpeg"},
                                {".jpeg", "image/jpeg"},     {".png", "image/png"},
                                {".svg", "image/svg+xml"},   {".txt", "text/plain"},
                                {".htm", "text/html"},       {".html", "text/html"},
                                {".pdf", "application/pdf"}, {".xml", "application/xml"}};
  const auto dot = fileName.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = fileName.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Known& k : known)
      if (extension == k.extension) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace envoi::delivery
