// MTA-STS (RFC 8461 §3.3): fetching a domain's policy file over HTTPS, the
// certificate checked against the run's CA store, with no redirect, within
// a time and a size limit. Reading the text is sts_policy.hpp's.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "delivery/stop_flag.hpp"
#include "tls/trust_store.hpp"

namespace envoi::delivery {

struct PolicyFetchLimits {
  long seconds = 20;                 // the whole fetch, lookup and connect included
  std::size_t maxBytes = 64 * 1024;  // the body; more is no policy
};

// GETs https://mta-sts.DOMAIN/.well-known/mta-sts.txt (DOMAIN in its ASCII
// form, one trailing dot allowed, taken in lower case) and returns the body,
// as it came. The host's addresses come from the system's resolver (never
// libcurl's), waited for on a thread of their own; the time limit runs from
// the call, the lookup included. HTTPS only, over HTTP/1.1 alone (the only
// protocol ALPN offers), the certificate verified against mta-sts.DOMAIN
// with `trust`; no proxy, no redirect followed, no compression asked for.
// Once `*stop` (when given) is not zero, the fetch ends within about a
// second, in the lookup as in the transfer; the limit and the stop hold also
// against a host that sends faster than it is read.
//
// A failure's error is one of these texts (N: a number, HOST: mta-sts.DOMAIN):
// - "not a domain name": DOMAIN is not labels of letters, digits and hyphens
//   joined by dots, each 1 to 63 bytes with no hyphen at either end, HOST
//   253 bytes at most (no request is made);
// - "status N": a final status other than 200 and not a 3xx;
// - "a redirect": a 3xx status, whatever its Location;
// - "content type TYPE": a 200 whose Content-Type is not text/plain (TYPE
//   as the server sent it, its first 64 bytes), "no content type": one
//   without the header;
// - "more than N bytes": a body over limits.maxBytes, or a Content-Length
//   that says so, ending the transfer as soon as it shows;
// - "headers of more than N bytes": response headers over kStsMaxHeaderBytes;
// - "no answer within N seconds": limits.seconds passed before a byte of the
//   response came (lookup, connect and TLS included); "no whole answer
//   within N seconds": after some did, as when it trickles in;
// - "certificate not verified for HOST": the chain or the name did not
//   verify; "certificate store not loaded": the run's CA store could not be
//   read (detail: why, as TrustStore::loaded() says);
// - "TLS failed": any other failure of the TLS handshake or layer;
// - "no address for HOST": none, or the lookup failed;
// - "no connection to HOST": to none of its addresses;
// - "connection closed without an answer", "answer cut short": the
//   connection ended before the response, or inside it;
// - else libcurl's text for its result code.
// The detail is libcurl's own text for its failures (its error buffer, else
// the code's text), a line of envoi's for the lookup's, empty for the
// verdicts on what the server sent. A stop
// gives Failure::stop(): `stopped` set, no text.
Result<std::string> fetchStsPolicyText(const std::string& domain, tls::TrustStore& trust,
                                       const StopFlag* stop, const PolicyFetchLimits& limits = {});

// The most bytes of response headers a fetch takes, 1xx responses included.
inline constexpr std::size_t kStsMaxHeaderBytes = 64 * 1024;

// The policy file's URL for `domain` as fetchStsPolicyText checks it; the
// failure "not a domain name" (no detail) for what is none.
Result<std::string> stsPolicyUrl(std::string_view domain);

// Whether a Content-Type value is text/plain: the media type in any case,
// spaces or tabs around it, parameters after a ';' allowed and not checked.
bool isPlainTextType(std::string_view contentType);

// The verdict on a response's status and headers, before its body is taken:
// the failure texts above for the status, the content type (nullptr: no
// such header) and the declared length (-1: none); done when the body may
// be read.
Result<void> judgeStsPolicyHead(long status, const char* contentType, curl_off_t declaredLength,
                                const PolicyFetchLimits& limits);

}  // namespace envoi::delivery
