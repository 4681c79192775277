// Finding a fully qualified name for the greeting.
#include "delivery/smtp/ehlo_name.hpp"

#include <cstddef>
#include <utility>

#include "base/address_text.hpp"
#include "delivery/message/address_rules.hpp"

namespace envoi::delivery {
namespace {

// A plain host name of at least two labels, and no address in disguise.
bool isQualified(const std::string& name) {
  return name.find('.') != std::string::npos && isPlainHostName(name) && !isNumericHostName(name);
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
