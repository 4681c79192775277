// The local character set on Linux: none; text is UTF-8 or bytes.
#include "platform/local_charset.hpp"

namespace envoi::platform {

std::string localCharset() { return {}; }

}  // namespace envoi::platform
