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

// This machine's EHLO name for mail from `sender`: the canonical name of
// gethostname() as getaddrinfo (AI_CANONNAME) gives it from /etc/hosts and
// DNS, with the sender's domain and then an address literal of the host's
// first IPv4 address ("[127.0.0.1]" when it has none) to fall back on.
std::string localEhloName(const std::string& sender);

// `text` with every byte but letters, digits, "-", ".", "_" and "~" written
// as %XX: fit for a URL's path.
std::string escapeUrlPath(const std::string& text);

}  // namespace envoi::delivery
