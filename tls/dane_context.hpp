// The TLS contexts whose server is authenticated by its TLSA records alone,
// through OpenSSL's own DANE check (TrustStore::Check::dane).
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include "tls/certificate_verdict.hpp"
#include "tls/dane_check.hpp"

namespace envoi::tls {

// Makes `context` (a TLS context libcurl made for one connection) check its
// server by `dane`'s records, with an empty store of its own, no system
// chain engine, and no TLS session offered or kept; each handshake's verdict
// goes to `verdict`. Both must outlive the context's connections. A failure
// code when the context cannot be set up (the handshake must not go on).
CURLcode installDane(SSL_CTX* context, const DaneCheck& dane, CertificateVerdict& verdict);

}  // namespace envoi::tls
