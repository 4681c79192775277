// Linux has no chain engine of its own: OpenSSL judges each chain against
// the run's store (tls/openssl_trust.cpp).
#include "platform/system_verify.hpp"

namespace envoi::platform {

bool hasChainEngine() noexcept { return false; }

std::optional<ChainVerdict> systemVerdict(const std::vector<std::string>&, const std::string&) {
  return std::nullopt;
}

}  // namespace envoi::platform
