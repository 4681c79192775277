// One TLSA record (RFC 6698): what a server's certificate must match on a
// connection to it, as its DNSSEC-signed zone publishes it.
#pragma once

#include <cstdint>
#include <string>

namespace envoi {

struct TlsaRecord {
  std::uint8_t usage = 0;     // 0 PKIX-TA, 1 PKIX-EE, 2 DANE-TA, 3 DANE-EE
  std::uint8_t selector = 0;  // 0 the whole certificate, 1 its public key (SPKI)
  std::uint8_t matching = 0;  // 0 the data itself, 1 SHA2-256, 2 SHA2-512
  std::string data;           // the association data, raw bytes

  // A record a sender may authenticate a mail server by (RFC 7672 §3.1,
  // RFC 7671): DANE-TA or DANE-EE, with a selector and matching type it
  // knows, and data of the matching type's length (any for the data itself).
  bool usable() const noexcept {
    if (usage != 2 && usage != 3) return false;
    if (selector > 1) return false;
    if (matching == 1) return data.size() == 32;
    if (matching == 2) return data.size() == 64;
    return matching == 0 && !data.empty();
  }
};

}  // namespace envoi
