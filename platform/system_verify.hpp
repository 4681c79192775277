// The system's own verdict on a server's certificate chain, on a system that
// has a chain engine of its own (Windows); none where it has not (Linux,
// where OpenSSL's store judges). The TLS room hands the chain to it during
// the handshake (tls/system_check.hpp), so that a server the system does not
// trust gets no command.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace envoi::platform {

// What is wrong with a chain, as far as the connection cares.
enum class ChainFault {
  none,
  untrusted,   // no trusted root, or a signature that does not hold
  expired,     // a certificate outside its validity period
  otherName,   // the server's certificate is for another name
  revoked,     // a certificate in the chain was revoked
  wrongUsage,  // not a certificate for a TLS server
  rejected,    // any other refusal, or the chain could not be read
};

struct ChainVerdict {
  ChainFault fault = ChainFault::none;
  std::string reason;  // what the system said; empty when the chain is trusted

  bool trusted() const noexcept { return fault == ChainFault::none; }
};

// True where the system judges certificate chains itself (systemVerdict
// gives a verdict), the chain and the dialled name both.
bool hasChainEngine() noexcept;

// The system's verdict on `chain` (DER: the server's certificate first, then
// the intermediates it sent) for a TLS server named `host` (ASCII form). An
// empty `host` leaves the name unchecked. Revocation is checked where the
// system can reach an answer; a certificate known to be revoked is refused.
// Nothing where the system has no chain engine (hasChainEngine).
std::optional<ChainVerdict> systemVerdict(const std::vector<std::string>& chain,
                                          const std::string& host);

}  // namespace envoi::platform
