// What authenticates a server by its TLSA records (DANE, RFC 7672) in place
// of the certificate authorities: the names the records were found under,
// and the records a sender may use.
#pragma once

#include <string>
#include <vector>

#include "base/tlsa_record.hpp"

namespace envoi::tls {

struct DaneCheck {
  // The TLSA base domains, in ASCII without the trailing dot: where a secure
  // CNAME chain led first, then the exchanger's own name. The first is the
  // name sent as SNI.
  std::vector<std::string> bases;
  // Usable records only (TlsaRecord::usable): DANE-TA and DANE-EE. A PKIX
  // usage (0, 1) is never added: it would let a path through the run's
  // store authenticate.
  std::vector<TlsaRecord> records;
};

}  // namespace envoi::tls
