// What a recipient domain's MTA-STS policy (RFC 8461) makes of its direct
// delivery: the policies looked up once per run, and which exchangers a
// recipient may use, and how.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/routing/sts_policy.hpp"
#include "tls/certificate_verdict.hpp"

namespace envoi::delivery {

// How a domain's policy is found: its _mta-sts TXT records (or why there
// are none), and the policy file's text.
struct StsSources {
  std::function<Result<std::vector<std::string>>(const std::string& name)> txtRecords;
  std::function<Result<std::string>(const std::string& domain)> policyText;
};

// The run's policies, one per recipient domain, found at its first recipient
// and kept for the run (no cache outlives it).
class StsPolicies {
 public:
  explicit StsPolicies(StsSources sources) : sources_(std::move(sources)) {}

  // The policy of `domain` (ASCII form, any case, one trailing dot or none):
  // one TXT query of _mta-sts.DOMAIN (without the dot), and only when
  // exactly one record of it has an id, the policy file. None when either is
  // missing, the fetch failed or its text does not parse: a failed fetch
  // without a policy known before is no policy (RFC 8461 §5).
  const std::optional<StsPolicy>& policyOf(const std::string& domain);

 private:
  StsSources sources_;
  std::map<std::string, std::optional<StsPolicy>> known_;  // after the domain's lower-case key
};

// One recipient's exchangers under its domain's policy.
struct StsPlan {
  std::vector<std::string> exchangers;  // to try, best first
  bool demandTls = false;               // enforce: verified TLS, no plain fallback
  // Testing: the exchangers enforce would not have tried (see stsTestingNote).
  bool testing = false;
  std::string domain;  // the policy's, for the note
  std::vector<std::string> notInMx;
};

// The plan for `exchangers` (the recipient domain's, best first) under
// `policy` (none: as they are). Enforce keeps only the exchangers an mx
// pattern matches, in their order, and demands verified TLS on them; with
// none kept it fails with "MTA-STS policy of DOMAIN allows none of its
// exchangers" (detail: the first few exchangers and patterns, at most three
// of each within 160 bytes, and how many more: "MTA-STS policy of DOMAIN
// (enforce) allows none of A, B, C and N more (mx: P, Q, R and M more)").
// Testing and none keep every exchanger; testing lists the ones no mx
// pattern matches. The exchangers in `outranking` (authenticated by DANE
// under a secure MX) count as matched, whatever the patterns say.
Result<StsPlan> planStsDelivery(const std::optional<StsPolicy>& policy, const std::string& domain,
                                const std::vector<std::string>& exchangers,
                                const std::vector<std::string>& outranking = {});

// What the verified TLS an enforced policy demands lacked on a connection
// that reached its server, which greeted and (or not) offered STARTTLS in
// any spelling, as the failure's error: "it offers no STARTTLS", "its TLS
// upgrade failed" or "its certificate does not verify (REASON)"; done when
// nothing lacked (or it never greeted).
Result<void> stsTlsShortfall(bool greeted, bool offeredStartTls,
                             const tls::CertificateVerdict& certificate);

// What verified TLS lacked on one connection to `exchanger`
// (stsTlsShortfall's error).
struct StsShortfall {
  std::string exchanger;
  std::string why;
};

// The one diagnostics line of a recipient whose domain's policy is in
// testing mode: "MTA-STS policy of DOMAIN (testing): enforce would refuse "
// and the exchangers not in mx, "EXCHANGER, ...: not in the policy's mx",
// then each other exchanger that lacked TLS on some connection of
// `shortfalls` (every connection's, in order), in the order first met,
// "EXCHANGER: WHY, ..." with each of its shortfalls once, joined by "; ";
// none when there is nothing to say.
std::optional<std::string> stsTestingNote(const std::string& domain,
                                          const std::vector<std::string>& notInMx,
                                          const std::vector<StsShortfall>& shortfalls);

}  // namespace envoi::delivery
