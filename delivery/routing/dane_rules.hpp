// What a receiver's DNSSEC-signed TLSA records make of one exchanger
// (RFC 7672), and how that ranks against the domain's MTA-STS policy
// (RFC 8461 §2). Pure: the facts come from the run's validator
// (routing/dane_lookup), the verdicts go to the TLS decision.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/routing/sts_delivery.hpp"
#include "delivery/routing/sts_policy.hpp"
#include "dnssec/answer.hpp"
#include "tls/dane_check.hpp"

namespace envoi::delivery {

// What the validator said of one exchanger.
struct ExchangerFacts {
  // Its A and AAAA answers together (daneAddressSecurity).
  dnssec::Security addresses = dnssec::Security::insecure;
  std::vector<std::string> validated;  // their addresses, numeric, A first
  // Where a CNAME of the exchanger's name led (lower case, no trailing dot);
  // empty when there was none.
  std::string expanded;
  // The TLSA answer, asked only where the addresses are secure: at
  // _PORT._tcp of the expanded name first, and where that has no records,
  // of the exchanger's own name (`tlsaBase` says which one answered).
  std::optional<dnssec::Answer> tlsa;
  std::string tlsaBase;
};

// The A and AAAA answers' security together: bogus when either is, else
// unanswered when either is, else secure when both are, else insecure.
dnssec::Security daneAddressSecurity(const dnssec::Answer& a, const dnssec::Answer& aaaa);

enum class DaneMode {
  none,           // no DANE for it: MTA-STS or opportunistic TLS, as without a validator
  authenticated,  // STARTTLS demanded, the server authenticated by the records alone
  encryptOnly,    // STARTTLS demanded, the certificate not checked (no usable record)
  unusable,       // the exchanger is not used (bogus or unanswered records)
};

struct DaneVerdict {
  DaneMode mode = DaneMode::none;
  std::shared_ptr<const tls::DaneCheck> check;  // authenticated only
  std::vector<std::string> addresses;           // the validated ones, for any DANE mode
  std::string why;                              // unusable: what failed, for the diagnostics line
};

// The verdict on `exchanger` from `facts`; `recipientDomain` is set where the
// MX answer was secure and names the same exchangers as the system's, and
// then is one more name a DANE-TA certificate may carry.
//  - addresses insecure: none (and no TLSA was asked);
//  - addresses bogus or unanswered: unusable;
//  - TLSA secure with usable records (TlsaRecord::usable): authenticated by them;
//  - TLSA secure with records but none usable (PKIX usages, unknown
//    parameters): encryptOnly;
//  - TLSA secure NODATA or NXDOMAIN, or insecure: none;
//  - TLSA bogus or unanswered: unusable.
DaneVerdict judgeDane(const std::string& exchanger, const ExchangerFacts& facts,
                      const std::optional<std::string>& recipientDomain);

// A recipient's exchangers under DANE and its domain's policy.
struct DanePlan {
  StsPlan sts;  // the exchangers to try, best first, and what the policy asks of them
  std::map<std::string, DaneVerdict> verdicts;  // by exchanger, for those with DANE
};

// The plan for `exchangers` (best first) of `domain`: the unusable ones are
// dropped; none left of several or one: "DANE check failed for EXCHANGER of
// DOMAIN" (the first dropped, " and N more" for the others), its detail
// each one's reason. The rest go to planStsDelivery, except that where
// `mxSecure`, an authenticated exchanger outranks the policy: it is kept
// whether the policy lists it or not (and a testing policy's note does not
// name it). Where the MX answer is not secure the policy's mx list decides,
// as a forged MX must not get past it.
Result<DanePlan> planDaneDelivery(const std::optional<StsPolicy>& policy, const std::string& domain,
                                  const std::vector<std::string>& exchangers, bool mxSecure,
                                  std::map<std::string, DaneVerdict> verdicts);

}  // namespace envoi::delivery
