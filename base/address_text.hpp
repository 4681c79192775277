// How an IP address is told apart from a host name in a host text: the
// system's own written forms, the names that its address functions and
// URL parsers would read as an IPv4 address anyway, and the brackets that
// hold an IPv6 address. Pure text rules, the same on every system; what the
// system itself takes for an address is platform::isNumericAddress.
#pragma once

#include <optional>
#include <string_view>

#include "base/ascii.hpp"

namespace envoi {

// True when `text` is an IPv4 address as the system writes one (inet_ntop,
// libcurl's parsed URL): four decimal numbers from 0 to 255 joined by dots,
// none with a leading zero, nothing before or after them.
constexpr bool isDottedQuad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 4 && isAsciiDigit(text[digits]))
      value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
    if (part < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

// True when every dot-separated label of `text` reads as a number, in
// decimal ("127") or hexadecimal ("0x7f"): such a name is an IPv4 address
// in disguise to the URL parser and to the system's address functions
// (which also take fewer than four numbers, and octal with a leading 0), so
// it cannot stand for a host that DNS names. Every dotted quad is one.
constexpr bool isNumericHostName(std::string_view text) {
  if (text.empty()) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view label = text.substr(0, dot);
    const bool hex = label.size() > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
    if (hex) label.remove_prefix(2);
    if (label.empty()) return false;
    for (const char c : label)
      if (!(hex ? isAsciiHexDigit(c) : isAsciiDigit(c))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// What stands between the brackets of `text` ("[2001:db8::1]" gives
// "2001:db8::1"), the way a URL writes an IPv6 address; nothing when `text`
// is not "[", at least one byte and "]". The inside is not checked.
constexpr std::optional<std::string_view> insideBrackets(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

}  // namespace envoi
