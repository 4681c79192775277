// DANE's words for a connection that TLS failed.
#include "delivery/smtp/dane_outcome.hpp"

namespace envoi::delivery {

Outcome daneOutcome(Outcome ended, const ConnectionTls& tls,
                    const tls::CertificateVerdict& certificate, const std::string& exchanger,
                    const std::string& domain) {
  if (ended.isAccepted || tls.result == TlsResult::NoFailure) return ended;
  const std::string of = exchanger + " of " + domain;
  std::string error;
  std::string said = ended.why.detail.empty() ? ended.why.error : ended.why.detail;
  switch (tls.result) {
    case TlsResult::NotOffered:
      error = "DANE: " + of + " offers no STARTTLS";
      break;
    case TlsResult::Unverified:
      error = "DANE: certificate of " + of + " matches no TLSA record";
      if (!certificate.reason.empty()) said = certificate.reason + "; " + said;
      break;
    default:
      error = "DANE: TLS with " + of + " failed";
      break;
  }
  ended.why = Failure{error, error + " (" + said + ")"};
  return ended;
}

}  // namespace envoi::delivery
