// The facts of one of libunbound's results, read without the library doing
// anything: pure, so that a table of results made by hand covers it.
#pragma once

#include <unbound.h>

#include "dnssec/answer.hpp"

namespace envoi::dnssec {

// What `result` says: secure or bogus (with the library's reason) as it
// validated it; unanswered for a server failure, a refusal or any other
// code but "no error" and "no such name"; else insecure. The records (each
// whole, by its length) are read only from an answer without error code,
// where the library fills them; a CNAME's end, when it is not the name
// asked, becomes `canonical`, also for a name that does not exist.
Answer answerOf(const ub_result& result);

}  // namespace envoi::dnssec
