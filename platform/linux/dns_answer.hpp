// Reading the raw bytes of a DNS answer to an MX or a TXT query.
#pragma once

#include <cstddef>

#include "platform/mx_query.hpp"
#include "platform/txt_query.hpp"

namespace envoi::platform {

// Reads the `length` bytes at `answer` (borrowed) as the answer to one MX
// query. A failure when they are not a well-formed answer (truncated, bad
// counts, bad names, record data that does not fit its record), carry an
// error code, or do not ask exactly one question, MX in class IN; otherwise
// the question's name and the answer section's MX and alias records.
Result<MxAnswer> readMxAnswer(const unsigned char* answer, std::size_t length);

// Reads the `length` bytes at `answer` (borrowed) as the answer to one TXT
// query. A failure when they are not a well-formed answer (as for
// readMxAnswer), carry an error code, do not ask exactly one question, TXT
// in class IN, or hold a TXT record whose data is not one or more
// character-strings (a length byte, then that many bytes) filling it
// exactly; otherwise the text of each TXT record of the answer section, its
// strings joined with nothing between, in order. An answer without TXT
// records (only an alias, say) is an answer with none.
Result<TxtAnswer> readTxtAnswer(const unsigned char* answer, std::size_t length);

}  // namespace envoi::platform
