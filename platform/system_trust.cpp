// The trust of a TLS library that verifies against the system's own
// certificate store (Schannel on Windows): nothing to load, one setting to
// make.
#include <cstdlib>

#include "platform/trust_store.hpp"

namespace envoi::platform {

struct TrustStore::Store {};

TrustStore::TrustStore() = default;

TrustStore::~TrustStore() = default;

CURLcode TrustStore::applyTo(CURL* handle) {
  // The system checks the chain and the host name; whether a certificate was
  // revoked it checks where it can, so that a certificate authority whose
  // revocation list cannot be reached (a private one, say) still works.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                                   static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#ifdef ENVOI_TEST_CA_FILE_HOOK
  // Test builds only: a certificate authority file named by the environment
  // takes the system store's place, so that a test can prove the checks
  // with a CA of its own. Release builds have no such hook.
  if (const char* file = std::getenv("ENVOI_TEST_CA_FILE"); code == CURLE_OK && file != nullptr)
    code = curl_easy_setopt(handle, CURLOPT_CAINFO, file);
#endif
  return code;
}

CURLcode TrustStore::installInContext(CURL*, void*, void*) { return CURLE_OK; }

}  // namespace envoi::platform
