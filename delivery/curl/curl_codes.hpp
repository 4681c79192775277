// What libcurl's result codes say, as the transfer and the policy fetch both
// read them.
#pragma once

#include <curl/curl.h>

#include "base/failure.hpp"

namespace envoi::delivery {

// Done when `code` is CURLE_OK; else a set-up failure: libcurl's text for
// the code, with the detail "Cannot set up the transfer (STEP): " and it.
Result<void> setupStep(const char* step, CURLcode code);
// The same for a step done elsewhere, its failure's error libcurl's text.
Result<void> setupStep(const char* step, const Result<void>& done);

// Failures of the TLS layer, on the connection or in the STARTTLS exchange.
bool isTlsFailure(CURLcode code);

}  // namespace envoi::delivery
