// Mail-exchanger lookup: the hosts that take mail for a recipient's domain.
#pragma once

#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/stop_flag.hpp"
#include "platform/mx_query.hpp"

namespace envoi::delivery {

// The domain of `address`: everything after its first "@" (addressDomain),
// unchanged (it may be empty). Fails with "Invalid email address: <address>"
// when the address holds no "@". Whether
// the address is usable at all is checkAddress's to say, before this.
Result<std::string> mailDomain(const std::string& address);

// Reads the resolver's answer to the MX query for `name` and returns the
// names of every usable exchanger, without trailing dots, best first: by
// preference, lowest first, and in answer order among equal preferences; a
// name listed twice comes once.
//
// The answer must be about `name` (case and a trailing dot aside). Only MX
// records owned by that name, or by the end of the alias (CNAME) chain that
// starts at it within the answer, count; records of other owners are passed
// over. The chain follows each name's first alias; one that leads to the
// root ends there, and the root owns nothing. An exchanger is usable when
// its name is a plain host name (isPlainHostName) that is not an address in
// disguise (isNumericHostName); others are skipped. `domain` is the text
// that the errors name (the domain as the user wrote it). Takes time in
// proportion to the records' size (the sort aside), whatever their order.
// Fails (the error; no detail) with
//   "DNS MX lookup failed for: <domain>" when the query failed, the answer
//     is about a different name, its alias chain comes back to a name it
//     passed (a loop), or no counted exchanger is usable;
//   "No MX record found for: <domain>" when the name has no MX records, no
//     MX record counts (the alias chain ends at a name without any), or the
//     best one is a null MX (the root as exchanger: no mail accepted).
Result<std::vector<std::string>> chooseExchangers(const Result<platform::MxAnswer>& answer,
                                                  const std::string& name,
                                                  const std::string& domain);

// Returns the host names of the usable mail exchangers for `address` (one
// that checkAddress did not refuse), best first (as chooseExchangers;
// never empty), by one MX query (class IN) to the system's resolver
// (platform::queryMailExchangers): its configuration, time limits and
// retries apply, within a deadline of envoi's own. The query and the choice
// run on a thread of their own, waited for as platform::waitForDnsLookup
// does: once `*stop` (when given) is not zero, the wait ends within a tenth
// of a second with a stop (a Failure with `stopped`; the caller names no
// reason of its own), and the thread starts no further try and ends by
// itself; `*stop` must outlive it (the run's flag, platform::stopFlag, lives
// as long as the process). Once platform::dnsLookupDeadline has passed, the
// wait ends as a failed lookup, and the name's later lookups in the run fail
// at once, without a query. An internationalised domain is asked for in its
// ASCII form (asciiDomain).
// Fails (the error; no detail) with
//   "Invalid email address: <address>" as mailDomain, before any query;
//   "DNS MX lookup failed for: <domain>" for an empty domain or one without
//     an ASCII form (no query is sent), a name that does not exist, a server
//     failure or refusal, no server answering, no answer within the
//     deadline (now or before in the run), no thread to ask on, or as
//     chooseExchangers;
//   "No MX record found for: <domain>" when the name exists without MX
//     records, or as chooseExchangers.
// <domain> is always the domain as written in the address. Throws only
// std::bad_alloc.
Result<std::vector<std::string>> lookupMailExchangers(const std::string& address,
                                                      const StopFlag* stop = nullptr);

}  // namespace envoi::delivery
