// A connection on which the exchanger's TLSA records demanded TLS, told in
// DANE's terms when TLS is what failed it. Pure.
#pragma once

#include <string>

#include "delivery/smtp/tls_decision.hpp"
#include "delivery/smtp/transfer_verdict.hpp"
#include "tls/certificate_verdict.hpp"

namespace envoi::delivery {

// `ended` as judgeTransfer judged it, with the reason put in DANE's terms
// where TLS failed (`tls`, as connectionTlsOf read it), whether another
// exchanger may be tried staying as it was:
//   no STARTTLS:  "DANE: EXCHANGER of DOMAIN offers no STARTTLS";
//   no match:     "DANE: certificate of EXCHANGER of DOMAIN matches no TLSA record",
//                 the detail with the TLS library's reason;
//   other:        "DANE: TLS with EXCHANGER of DOMAIN failed".
// Each detail starts with the error and keeps what the server or libcurl
// said. Any other outcome comes back as it went in.
Outcome daneOutcome(Outcome ended, const ConnectionTls& tls,
                    const tls::CertificateVerdict& certificate, const std::string& exchanger,
                    const std::string& domain);

}  // namespace envoi::delivery
