// The certificate verdict of Windows's chain engine, which the TLS room asks
// during the handshake in place of OpenSSL's own chain check.

// The order matters: windows.h before the crypto API's headers.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>
// clang-format on

#include "platform/system_verify.hpp"

#include <cstdio>
#include <memory>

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

ChainVerdict engineVerdict(const std::vector<std::string>& chain, const std::string& host) {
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

}  // namespace

bool hasChainEngine() noexcept { return true; }

std::optional<ChainVerdict> systemVerdict(const std::vector<std::string>& chain,
                                          const std::string& host) {
  return engineVerdict(chain, host);
}

}  // namespace envoi::platform
