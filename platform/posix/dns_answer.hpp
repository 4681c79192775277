// Reading the raw bytes of a DNS answer to an MX query.
#pragma once

#include <cstddef>

#include "platform/mx_query.hpp"

namespace envoi::platform {

// Reads the `length` bytes at `answer` (borrowed) as the answer to one MX
// query. kFailed when they are not a well-formed answer (truncated, bad
// counts, bad names, record data that does not fit its record), carry an
// error code, or do not ask exactly one question, MX in class IN; otherwise
// kAnswered with the question's name and the answer section's MX and alias
// records.
MxAnswer readMxAnswer(const unsigned char* answer, std::size_t length);

}  // namespace envoi::platform
