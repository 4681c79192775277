// The certificate verdict of Windows's chain engine, asked by OpenSSL during
// the handshake in place of its own chain check.

// The order matters: Winsock before windows.h, as libcurl's headers want it;
// the crypto API's headers before OpenSSL's, which take back the names both
// define.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
// clang-format on

#include "platform/system_verify.hpp"

#include <cstdio>
#include <memory>
#include <optional>

namespace envoi::platform {

namespace {

struct StoreClose {
  void operator()(void* store) const noexcept { CertCloseStore(store, 0); }
};
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const noexcept {
    CertFreeCertificateContext(certificate);
  }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const noexcept {
    CertFreeCertificateChain(chain);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// Revocation that could not be checked (no list named, none reachable) is no
// fault: the chain is trusted as far as the system can tell.
constexpr DWORD kRevocationUnknown =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

ChainVerdict faultOfStatus(DWORD status) {
  const std::string said = " (chain status " + hex(status) + ")";
  if (status & CERT_TRUST_IS_REVOKED) return {ChainFault::revoked, "revoked" + said};
  if (status & CERT_TRUST_IS_NOT_TIME_VALID)
    return {ChainFault::expired, "outside its validity period" + said};
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC))
    return {ChainFault::untrusted, "no trusted authority" + said};
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
    return {ChainFault::wrongUsage, "not for a TLS server" + said};
  return {ChainFault::rejected, "refused" + said};
}

ChainVerdict faultOfPolicy(DWORD error) {
  const std::string said = " (SSL policy " + hex(error) + ")";
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_CN_NO_MATCH:
      return {ChainFault::otherName, "for another name" + said};
    case CERT_E_EXPIRED:
      return {ChainFault::expired, "outside its validity period" + said};
    case CRYPT_E_REVOKED:
      return {ChainFault::revoked, "revoked" + said};
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
      return {ChainFault::untrusted, "no trusted authority" + said};
    case CERT_E_WRONG_USAGE:
    case CERT_E_PURPOSE:
      return {ChainFault::wrongUsage, "not for a TLS server" + said};
    default:
      return {ChainFault::rejected, "refused" + said};
  }
}

// A memory store with every certificate of `chain`; `leaf` is the first.
std::unique_ptr<void, StoreClose> storeOf(const std::vector<std::string>& chain,
                                          Certificate& leaf) {
  std::unique_ptr<void, StoreClose> store(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  for (std::size_t i = 0; store && i < chain.size(); ++i) {
    const CERT_CONTEXT* added = nullptr;
    if (!CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(chain[i].data()),
            static_cast<DWORD>(chain[i].size()), CERT_STORE_ADD_ALWAYS, i == 0 ? &added : nullptr))
      return nullptr;
    if (i == 0) leaf.reset(added);
  }
  return store;
}

// The chain the system builds from `leaf` up to a root it trusts, for a TLS
// server, the revocation of every certificate but the root checked.
Chain chainOf(const CERT_CONTEXT* leaf, void* extra) {
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  const CERT_CHAIN_CONTEXT* made = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &made))
    return nullptr;
  return Chain(made);
}

// The SSL policy's verdict on `chain` for a server named `host`. Revocation
// is left to the chain's status, read before: the policy would refuse a
// chain whose revocation could not be checked.
ChainVerdict policyVerdict(const CERT_CHAIN_CONTEXT* chain, const std::string& host) {
  std::wstring name(host.begin(), host.end());  // an ASCII name
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA server{};
  server.cbSize = sizeof server;
  server.dwAuthType = AUTHTYPE_SERVER;
  server.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
  server.pwszServerName = host.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &server;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
    return {ChainFault::rejected, "the SSL policy gave no answer (" + hex(GetLastError()) + ")"};
  if (status.dwError != 0) return faultOfPolicy(status.dwError);
  return {};
}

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
  const int error = x509ErrorOf(systemVerdict(*chain, checking.host).fault);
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

ChainVerdict systemVerdict(const std::vector<std::string>& chain, const std::string& host) {
  if (chain.empty()) return {ChainFault::rejected, "no certificate"};
  Certificate leaf;
  const std::unique_ptr<void, StoreClose> store = storeOf(chain, leaf);
  if (!store || !leaf)
    return {ChainFault::rejected, "unreadable certificate " + hex(GetLastError())};
  const Chain built = chainOf(leaf.get(), store.get());
  if (!built) return {ChainFault::rejected, "no chain (" + hex(GetLastError()) + ")"};
  // The policy may pass a chain the engine did not end at a trusted root, so
  // the engine's own status is read first.
  const DWORD status = built->TrustStatus.dwErrorStatus & ~kRevocationUnknown;
  if (status != CERT_TRUST_NO_ERROR) return faultOfStatus(status);
  return policyVerdict(built.get(), host);
}

CURLcode verifyWithSystem(SSL_CTX* context, const DialledServer& server, bool recordOnly) {
  if (checkingIndex() < 0) return CURLE_OUT_OF_MEMORY;
  auto kept = std::make_unique<Checking>();
  if (!server.address) kept->host = server.host;
  if (server.address) kept->address = server.host;
  kept->recordOnly = recordOnly;
  if (SSL_CTX_set_ex_data(context, checkingIndex(), kept.get()) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_verify_callback(context, verifyPeer, kept.release());
  return CURLE_OK;
}

}  // namespace envoi::platform
