// The TLS contexts' hook into the system's chain engine, where the system has
// one (platform::hasChainEngine): OpenSSL hands each server's chain to
// platform::systemVerdict during the handshake, in place of its own check.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include "tls/dialled_server.hpp"

namespace envoi::tls {

// Makes `context` (a TLS context libcurl made for a connection to `server`)
// take its certificate verdict from platform::systemVerdict; a refusal
// aborts the handshake with an OpenSSL verification error, which libcurl
// reports as an unverified peer. An address dialled is checked against the
// certificate too (the chain engine checks names only); where libcurl
// checks, a mismatch is left to its own check after the handshake, the
// connection's verify result keeping it so that its session is not kept.
// With `recordOnly` (libcurl's checks off) the handshake goes on whatever
// the verdict, which the connection's verify result keeps. A failure when
// the context cannot keep what the check needs (memory ran out).
Result<void> verifyWithSystem(SSL_CTX* context, const DialledServer& server, bool recordOnly);

}  // namespace envoi::tls
