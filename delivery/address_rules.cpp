// Address and host-name rules.
#include "delivery/address_rules.hpp"

namespace envoi::delivery {

bool hasControlBytes(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string invalidAddressText(const std::string& address) {
  return "Invalid email address: " + address;
}

std::optional<std::string> addressDomain(const std::string& address, DomainStart start) {
  const std::size_t at =
      start == DomainStart::AfterFirstAt ? address.find('@') : address.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  return address.substr(at + 1);
}

bool isPlainHostName(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (const char c : text) {
    const bool hostByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!hostByte || (c == '.' && previous == '.')) return false;
    previous = c;
  }
  return true;
}

}  // namespace envoi::delivery
