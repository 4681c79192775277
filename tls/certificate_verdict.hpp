// What one connection's TLS handshake showed of the server's certificate.
#pragma once

#include <string>

namespace envoi::tls {

struct CertificateVerdict {
  bool handshake = false;  // a TLS handshake completed
  // ... and the certificate checked out: its chain and the name dialled, or,
  // where `dane`, a TLSA record matched
  bool verified = false;
  // Why it did not, in OpenSSL's words (or why no store loaded, or why the
  // records could not be set up); also when the check failed the handshake.
  std::string reason;
  bool dane = false;  // checked by the server's TLSA records alone (TrustStore::Check::dane)
  // Where `dane` and verified, the record that matched and the depth of the
  // certificate it matched in the chain (0 the server's own), as
  // "DANE-EE(3) SPKI(1) SHA2-256(1) at depth 0".
  std::string daneMatch;
};

}  // namespace envoi::tls
