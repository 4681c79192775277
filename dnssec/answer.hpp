// What the run's DNSSEC validator answered to one question, as plain facts:
// pure types and readers, with no library behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/tlsa_record.hpp"

namespace envoi::dnssec {

// RR types the validator is asked for.
inline constexpr int kTypeA = 1;
inline constexpr int kTypeMx = 15;
inline constexpr int kTypeAaaa = 28;
inline constexpr int kTypeDnskey = 48;
inline constexpr int kTypeTlsa = 52;

enum class Security {
  secure,      // validated: signed, and every signature checked out
  insecure,    // provably unsigned (no DS on the way), or an answer without data that proves that
  bogus,       // signed, and the signatures or the proofs do not check out
  unanswered,  // SERVFAIL, REFUSED, no answer within the deadline, or no validator
};

struct Answer {
  Security security = Security::unanswered;
  bool nameExists = true;            // false for NXDOMAIN
  std::vector<std::string> records;  // each record's rdata, wire form, of the type asked
  // Where CNAMEs led, in lower case without the trailing dot; empty when no
  // CNAME was on the way.
  std::string canonical;
  std::string why;  // the validator's reason when bogus (outside text: escape it to show it)
};

// A TLSA record's rdata (usage, selector, matching type, data); none when
// it is shorter than four bytes.
std::optional<TlsaRecord> tlsaOf(const std::string& rdata);

// An A record's rdata (4 bytes) or an AAAA record's (16) as text
// ("192.0.2.1", "2001:db8::1"); none for any other length.
std::optional<std::string> addressOf(const std::string& rdata);

}  // namespace envoi::dnssec
