#include "delivery/curl/curl_codes.hpp"

#include <string>

namespace envoi::delivery {

Result<void> setupStep(const char* step, CURLcode code) {
  if (code == CURLE_OK) return {};
  return setupStep(step, Failure{curl_easy_strerror(code), ""});
}

Result<void> setupStep(const char* step, const Result<void>& done) {
  if (done) return {};
  const std::string& text = done.failure().error;
  return Failure{text, std::string("Cannot set up the transfer (") + step + "): " + text};
}

bool isTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace envoi::delivery
