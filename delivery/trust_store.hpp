// The certificate authorities a run trusts, as delivery names them: the
// TLS library's side of it is platform's (platform/trust_store.hpp).
#pragma once

#include "platform/trust_store.hpp"

namespace envoi::delivery {

using TrustStore = platform::TrustStore;

}  // namespace envoi::delivery
