// The TLS contexts' certificate check by the system's chain engine: the
// peer's chain, as OpenSSL received it, judged by platform::systemVerdict.
#include "tls/system_check.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_verify.hpp"

namespace envoi::tls {

namespace {

using platform::ChainFault;

// The peer's certificates as DER, its own first.
std::optional<std::vector<std::string>> peerChain(X509_STORE_CTX* context) {
  std::vector<std::string> chain;
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  const STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
  const int count = sent == nullptr ? 0 : sk_X509_num(sent);
  for (int i = -1; i < count; ++i) {
    X509* certificate = i < 0 ? leaf : sk_X509_value(sent, i);
    if (certificate == nullptr || (i >= 0 && X509_cmp(certificate, leaf) == 0)) continue;
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0) return std::nullopt;
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(certificate, &out) != size) return std::nullopt;
    chain.push_back(std::move(der));
  }
  return chain;
}

int x509ErrorOf(ChainFault fault) {
  switch (fault) {
    case ChainFault::none:
      return X509_V_OK;
    case ChainFault::untrusted:
      return X509_V_ERR_CERT_UNTRUSTED;
    case ChainFault::expired:
      return X509_V_ERR_CERT_HAS_EXPIRED;
    case ChainFault::otherName:
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case ChainFault::revoked:
      return X509_V_ERR_CERT_REVOKED;
    case ChainFault::wrongUsage:
      return X509_V_ERR_INVALID_PURPOSE;
    case ChainFault::rejected:
      break;
  }
  return X509_V_ERR_CERT_REJECTED;
}

// What a context's check is told of its server: the name the system checks
// (empty for an address), or the address checked here, which the chain
// engine does not check: also where libcurl checks it after the handshake,
// so that a TLS 1.2 session handed out before that check is not kept.
struct Checking {
  std::string host;
  std::string address;
  bool recordOnly = false;
};

int verdictOf(X509_STORE_CTX* context, const Checking& checking) {
  const auto chain = peerChain(context);
  if (!chain) return X509_V_ERR_UNSPECIFIED;
  const std::optional<platform::ChainVerdict> verdict =
      platform::systemVerdict(*chain, checking.host);
  if (!verdict) return X509_V_ERR_UNSPECIFIED;
  const int error = x509ErrorOf(verdict->fault);
  if (error != X509_V_OK || checking.address.empty()) return error;
  return X509_check_ip_asc(X509_STORE_CTX_get0_cert(context), checking.address.c_str(), 0) == 1
             ? X509_V_OK
             : X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// OpenSSL's certificate check for a context. A refusal ends the handshake,
// but where the verdict is only recorded, and for an address that does not
// match where libcurl checks it itself after the handshake (and says which
// address): the connection's verify result keeps the verdict then, and its
// session is not kept.
int verifyPeer(X509_STORE_CTX* context, void* arg) {
  const auto& checking = *static_cast<const Checking*>(arg);
  int error = X509_V_ERR_OUT_OF_MEM;
  try {
    error = verdictOf(context, checking);
  } catch (const std::bad_alloc&) {
  }
  X509_STORE_CTX_set_error_depth(context, 0);
  X509_STORE_CTX_set_error(context, error);
  const bool goOn =
      error == X509_V_OK || error == X509_V_ERR_IP_ADDRESS_MISMATCH || checking.recordOnly;
  return goOn ? 1 : 0;
}

void freeChecking(void*, void* checking, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Checking*>(checking);
}

// Where a context keeps what its callback checks, freed with it.
int checkingIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeChecking);
  return index;
}

}  // namespace

Result<void> verifyWithSystem(SSL_CTX* context, const DialledServer& server, bool recordOnly) {
  const Failure noRoom{"no room for the system's check", ""};
  if (checkingIndex() < 0) return noRoom;
  auto kept = std::make_unique<Checking>();
  if (!server.address) kept->host = server.host;
  if (server.address) kept->address = server.host;
  kept->recordOnly = recordOnly;
  if (SSL_CTX_set_ex_data(context, checkingIndex(), kept.get()) != 1) return noRoom;
  SSL_CTX_set_cert_verify_callback(context, verifyPeer, kept.release());
  return {};
}

}  // namespace envoi::tls
