// What the run's DNSSEC validator says of a recipient domain's exchangers,
// as the DANE rules (routing/dane_rules) take it. The validator is made at
// the first direct delivery, after the system's first MX query, and only
// there: a run that names its server never makes one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/routing/dane_rules.hpp"
#include "delivery/stop_flag.hpp"
#include "dnssec/validator.hpp"

namespace envoi::delivery {

// The facts of one recipient domain and its exchangers.
struct DaneFacts {
  // The validator's MX answer for the domain is secure and names the same
  // exchangers as the system's answer.
  bool mxSecure = false;
  std::map<std::string, ExchangerFacts> exchangers;  // by name, as given
};

// The name of an MX record's exchanger from its rdata (uncompressed wire
// form), in lower case without the trailing dot; none when it does not read.
std::optional<std::string> mxExchangerOf(const std::string& rdata);

class DaneLookups {
 public:
  // TLSA records are asked for at _PORT._tcp of each exchanger.
  DaneLookups(const StopFlag* stop, std::int32_t port) : stop_(stop), port_(port) {}

  // The facts for `domain` (ASCII form) and `exchangers` (the system's
  // answer, best first); none when DANE is off for the run: no validator
  // could be made, or the root's DNSKEY did not come back secure (a path
  // that strips DNSSEC, a resolver that does not pass it on), decided once,
  // silently, at the first call. Failure::stop() on a stop.
  Result<std::optional<DaneFacts>> factsOf(const std::string& domain,
                                           const std::vector<std::string>& exchangers);

 private:
  // Made, and the probe answered, at the first call; false once DANE is off.
  bool ready();
  Result<bool> mxSecure(const std::string& domain, const std::vector<std::string>& exchangers);
  Result<void> askAddresses(std::map<std::string, ExchangerFacts>& facts);
  Result<void> askTlsa(std::map<std::string, ExchangerFacts>& facts);

  const StopFlag* stop_;
  std::int32_t port_;
  std::optional<bool> on_;
  std::unique_ptr<dnssec::Validator> validator_;
};

}  // namespace envoi::delivery
