// Finding a fully qualified name for the greeting.
#include "delivery/smtp/ehlo_name.hpp"

#include <cstddef>
#include <utility>

#include "delivery/message/address_rules.hpp"

namespace envoi::delivery {
namespace {

// A plain host name of at least two labels, and no address in disguise.
bool isQualified(const std::string& name) {
  return name.find('.') != std::string::npos && isPlainHostName(name) && !isNumericHostName(name);
}

// One decimal number from 0 to 255 without a leading zero.
bool isOctet(const std::string& part) {
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
  for (const char c : part)
    if (c < '0' || c > '9') return false;
  return std::stoi(part) <= 255;
}

// An IPv4 address written as four decimal numbers, the way the system writes
// it (no leading zeros, nothing after it).
bool isDottedQuad(const std::string& text) {
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos || !isOctet(text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string chooseEhloName(const std::string& canonicalName, const std::string& sender,
                           const std::string& addressLiteral) {
  std::string canonical = canonicalName;
  if (!canonical.empty() && canonical.back() == '.') canonical.pop_back();
  // An address is given as one, never as if it were a name.
  if (isDottedQuad(canonical)) return "[" + canonical + "]";
  if (isQualified(canonical)) return canonical;
  if (const auto domain = addressDomain(sender)) {
    if (auto ascii = asciiDomain(*domain); ascii && isQualified(*ascii)) return std::move(*ascii);
  }
  return addressLiteral;
}

}  // namespace envoi::delivery
