// Address and host-name rules.
#include "delivery/message/address_rules.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/ascii.hpp"

namespace envoi::delivery {
namespace {

struct Idn2Free {
  void operator()(char* p) const noexcept { idn2_free(p); }
};

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A label in the ASCII form of an internationalised name.
bool isALabel(const std::string& label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// The IDNA 2008 lookup form of `name`: A-labels among its labels are
// decoded and checked as well. Nothing when it has none.
std::optional<std::string> idnaForm(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  char* converted = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(name.c_str()),
                                reinterpret_cast<std::uint8_t**>(&converted),
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, Idn2Free> owner(converted);
  if (rc != IDN2_OK || converted == nullptr) return std::nullopt;
  return std::string(converted);
}

// The longest name DNS takes, in bytes, without a trailing dot.
constexpr std::size_t kMaxName = 253;

std::size_t nameLength(const std::string& name) {
  return !name.empty() && name.back() == '.' ? name.size() - 1 : name.size();
}

// True when a label of `name` is empty: it begins with a dot, holds two in a
// row or ends with two. One dot at the end names the root, no label of its
// own; the empty name has no label at all.
bool hasEmptyLabel(const std::string& name) {
  if (name.empty()) return false;
  const std::size_t length = nameLength(name);
  return length == 0 || name.front() == '.' || name[length - 1] == '.' ||
         name.find("..") != std::string::npos;
}

}  // namespace

bool isUsableAddress(const std::string& address) {
  for (const char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '<' || c == '>') return false;
  }
  return true;
}

std::string invalidAddressText(const std::string& address) {
  return "Invalid email address: " + address;
}

Result<void> checkAddress(const std::string& address) {
  if (!isUsableAddress(address)) return Failure{invalidAddressText(address), ""};
  const std::optional<std::string> domain = addressDomain(address);
  std::size_t length = address.size();
  if (domain && !domain->empty()) {
    // IDNA lets "@" through as an ordinary byte; in a domain it never is one.
    const std::optional<std::string> ascii =
        domain->find('@') == std::string::npos ? asciiDomain(*domain) : std::nullopt;
    if (!ascii) return Failure{invalidAddressText(address), ""};
    length += ascii->size() - domain->size();
  }
  // SMTP caps a path ("<", the address, ">") at 256 octets, which also keeps
  // the From and To lines within what a header line may hold.
  if (length > kMaxAddressLength) return Failure{invalidAddressText(address), ""};
  return {};
}

bool needsSmtpUtf8(const std::string& address) {
  return !isAscii(address.substr(0, address.find('@')));
}

std::optional<std::string> addressDomain(const std::string& address) {
  const std::size_t at = address.find('@');
  if (at == std::string::npos) return std::nullopt;
  return address.substr(at + 1);
}

std::optional<std::string> asciiDomain(const std::string& domain) {
  if (isAscii(domain)) {
    bool international = false;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = domain.find('.', start);
      const std::string label = domain.substr(start, dot - start);
      if (isALabel(label)) {
        if (!idnaForm(label)) return std::nullopt;
        international = true;
      }
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (international && nameLength(domain) > kMaxName) return std::nullopt;
    if (hasEmptyLabel(domain)) return std::nullopt;
    return domain;
  }
  // IDNA passes empty labels through, and maps some full stops to dots.
  std::optional<std::string> converted = idnaForm(domain);
  if (!converted || nameLength(*converted) > kMaxName || hasEmptyLabel(*converted))
    return std::nullopt;
  return converted;
}

std::string withAsciiDomain(const std::string& address) {
  const std::size_t at = address.find('@');
  if (at == std::string::npos) return address;
  const std::optional<std::string> domain = asciiDomain(address.substr(at + 1));
  if (!domain) return address;
  return address.substr(0, at + 1) + *domain;
}

bool isPlainHostName(const std::string& text) {
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool hostByte = isAsciiLetterOrDigit(c) || c == '-' || c == '_';
    if (!hostByte || ++label > 63) return false;
  }
  return true;
}

bool isLdhHostName(const std::string& text) {
  if (!isPlainHostName(text)) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string::npos ? text.size() : dot;
    if (text[start] == '-' || text[end - 1] == '-') return false;
    if (std::find(text.begin() + start, text.begin() + end, '_') != text.begin() + end)
      return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace envoi::delivery
