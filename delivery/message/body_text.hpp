// The body file's bytes as the text to send: a byte-order mark read and
// dropped, UTF-16 made UTF-8. Pure functions over bytes.
#pragma once

#include <string>

#include "base/failure.hpp"

namespace envoi::delivery {

// The text to send of a body file's `content`, which it takes over. Content
// that starts with a UTF-16 byte-order mark (FF FE: little-endian, FE FF:
// big-endian) is UTF-16 and becomes UTF-8 (surrogate pairs joined); a UTF-8
// byte-order mark (EF BB BF) is dropped; other content is the text as it is.
// Malformed UTF-16 fails, the reason (Failure::error) one of
//   "UTF-16 text of an odd number of bytes"
//   "UTF-16 text with a lone surrogate at byte N" (N counted from the file's
//   first byte, the mark's)
// Throws std::bad_alloc when memory runs out.
Result<std::string> bodyTextOf(std::string content);

}  // namespace envoi::delivery
