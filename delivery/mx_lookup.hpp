// Mail-exchanger lookup: the host that takes mail for a recipient's domain.
#pragma once

#include <cstddef>
#include <string>

namespace envoi::delivery {

// The domain of `address`: everything after its first "@"
// (DomainStart::AfterFirstAt), unchanged (it may be empty and may hold
// further "@"). Throws std::runtime_error
// "Invalid email address: <address>" when the address is empty, holds no
// "@" or holds a control byte.
std::string mailDomain(const std::string& address);

// Reads a DNS answer to an MX query for `domain` (the `length` raw bytes at
// `answer`, borrowed) and returns the exchange name of the answer's MX record
// with the lowest preference, the first in answer order among equals, without
// a trailing dot. Records of other types (an alias ahead of the MX records,
// address records) are passed over. Throws std::runtime_error
//   "DNS MX lookup failed for: <domain>" when the bytes are not a well-formed
//     answer (truncated, bad counts, bad names) or carry an error code, or
//     when the chosen name is no plain host name (isPlainHostName: letters,
//     digits, "-", "_", dots between labels);
//   "No MX record found for: <domain>" when the answer holds no MX record or
//     the chosen exchanger's name is empty (a null MX: no mail accepted).
std::string chooseMailExchanger(const unsigned char* answer, std::size_t length,
                                const std::string& domain);

// Returns the host name of the mail exchanger for `address`, by one MX query
// (class IN) to the system's resolver, configured by /etc/resolv.conf; its
// time limits and retries apply. The resolver state and the answer live only
// within the call. Throws std::runtime_error with
//   "Invalid email address: <address>" as mailDomain, before any query;
//   "DNS MX lookup failed for: <domain>" for an empty domain (no query is
//     sent), a name that does not exist, a server failure or refusal, no
//     server answering, or an answer that cannot be read;
//   "No MX record found for: <domain>" when the name exists without MX
//     records, or as chooseMailExchanger.
std::string lookupMailExchanger(const std::string& address);

}  // namespace envoi::delivery
