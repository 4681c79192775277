// What one connection's TLS handshake showed of the server's certificate.
#pragma once

#include <string>

namespace envoi::tls {

struct CertificateVerdict {
  bool handshake = false;  // a TLS handshake completed
  bool verified = false;   // ... and the certificate checked out: its chain and the name dialled
  std::string reason;      // why it did not, in OpenSSL's words (or why no store loaded)
};

}  // namespace envoi::tls
