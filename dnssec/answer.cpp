// The readers of an answer's records: a TLSA record's fields, an address's
// written form.
#include "dnssec/answer.hpp"

#include <array>

#include "base/hex_digits.hpp"

namespace envoi::dnssec {
namespace {

// The sixteen bytes' eight groups as RFC 5952 writes them: lower-case hex
// without leading zeros, the longest run of two or more zero groups (the
// first of equals) as "::".
std::string ipv6Text(const std::string& rdata) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i] = static_cast<unsigned char>(rdata[2 * i]) << 8 |
                static_cast<unsigned char>(rdata[2 * i + 1]);
  std::size_t bestStart = groups.size(), bestLength = 1;
  for (std::size_t start = 0; start < groups.size();) {
    std::size_t end = start;
    while (end < groups.size() && groups[end] == 0) ++end;
    if (end - start > bestLength) bestStart = start, bestLength = end - start;
    start = end == start ? start + 1 : end;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = groups[i] >> shift & 15;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      text += hexDigit(digit, HexCase::lower);
    }
  }
  return text;
}

}  // namespace

std::optional<TlsaRecord> tlsaOf(const std::string& rdata) {
  if (rdata.size() < 4) return std::nullopt;
  TlsaRecord record;
  record.usage = static_cast<std::uint8_t>(rdata[0]);
  record.selector = static_cast<std::uint8_t>(rdata[1]);
  record.matching = static_cast<std::uint8_t>(rdata[2]);
  record.data = rdata.substr(3);
  return record;
}

std::optional<std::string> addressOf(const std::string& rdata) {
  if (rdata.size() == 16) return ipv6Text(rdata);
  if (rdata.size() != 4) return std::nullopt;
  std::string text;
  for (const char byte : rdata) {
    if (!text.empty()) text += '.';
    text += std::to_string(static_cast<unsigned char>(byte));
  }
  return text;
}

}  // namespace envoi::dnssec
