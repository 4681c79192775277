// The name envoi gives itself in EHLO: fully qualified, never a short name.
#pragma once

#include <string>

namespace envoi::delivery {

// Picks the EHLO name from `canonicalName` (this machine's canonical name, a
// trailing dot dropped): the address literal "[1.2.3.4]" when it is the
// dotted-quad IPv4 address "1.2.3.4", the name itself when it is a plain
// host name holding a dot and not made of numbers only (isNumericHostName).
// Failing that, the ASCII form (asciiDomain) of the domain of `sender`
// (after its first "@") under the same rule for names; else
// `addressLiteral` (e.g. "[192.0.2.1]").
std::string chooseEhloName(const std::string& canonicalName, const std::string& sender,
                           const std::string& addressLiteral);

}  // namespace envoi::delivery
