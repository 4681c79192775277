// The system's own verdict on a server's certificate chain, on a system that
// has a chain engine of its own (Windows): the TLS contexts libcurl makes hand
// the chain to it during the handshake, instead of checking it against
// OpenSSL's store, so that a server the system does not trust gets no command.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "platform/dialled_server.hpp"

namespace envoi::platform {

// What is wrong with a chain, as far as the connection cares.
enum class ChainFault {
  none,
  untrusted,   // no trusted root, or a signature that does not hold
  expired,     // a certificate outside its validity period
  otherName,   // the server's certificate is for another name
  revoked,     // a certificate in the chain was revoked
  wrongUsage,  // not a certificate for a TLS server
  rejected,    // any other refusal, or the chain could not be read
};

struct ChainVerdict {
  ChainFault fault = ChainFault::none;
  std::string reason;  // what the system said; empty when the chain is trusted

  bool trusted() const noexcept { return fault == ChainFault::none; }
};

// The system's verdict on `chain` (DER: the server's certificate first, then
// the intermediates it sent) for a TLS server named `host` (ASCII form). An
// empty `host` leaves the name unchecked. Revocation is checked where the
// system can reach an answer; a certificate known to be revoked is refused.
ChainVerdict systemVerdict(const std::vector<std::string>& chain, const std::string& host);

// Makes `context` (a TLS context libcurl made for a connection to `server`)
// take its certificate verdict from systemVerdict; a refusal aborts the
// handshake with an OpenSSL verification error, which libcurl reports as an
// unverified peer. An address dialled is checked against the certificate
// too (the chain engine checks names only); where libcurl checks, a
// mismatch is left to its own check after the handshake, the connection's
// verify result keeping it so that its session is not kept. With
// `recordOnly` (libcurl's checks off) the handshake goes on whatever the
// verdict, which the connection's verify result keeps. Returns the code of
// what failed.
CURLcode verifyWithSystem(SSL_CTX* context, const DialledServer& server, bool recordOnly);

}  // namespace envoi::platform
