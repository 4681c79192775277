// Finding a fully qualified name for the greeting.
#include "delivery/ehlo_name.hpp"

#include <utility>

#include "delivery/address_rules.hpp"
#include "platform/sockets.hpp"

namespace envoi::delivery {
namespace {

// A plain host name of at least two labels, and no address in disguise.
bool isQualified(const std::string& name) {
  return name.find('.') != std::string::npos && isPlainHostName(name) && !isNumericHostName(name);
}

// An IPv4 address written as four decimal numbers, the way inet_ntop writes
// it (no leading zeros, nothing after it).
bool isDottedQuad(const std::string& text) {
  in_addr parsed{};
  char written[INET_ADDRSTRLEN] = {};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1 &&
         inet_ntop(AF_INET, &parsed, written, sizeof written) != nullptr && text == written;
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
