// The character set of the system's own text where it is not UTF-8: what a
// text file that is not UTF-8 is taken to be written in.
#pragma once

#include <string>

namespace envoi::platform {

// The MIME name of that character set: on Windows, the ANSI code page's
// ("windows-1252", "Shift_JIS", ...); empty where there is none to name (on
// Linux, where text is UTF-8 or bytes; a UTF-8 or unknown code page).
std::string localCharset();

}  // namespace envoi::platform
