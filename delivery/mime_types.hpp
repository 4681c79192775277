// The MIME type an attachment is announced with. Pure, no I/O.
#pragma once

#include <string>

namespace envoi::delivery {

// The type of an attachment named `fileName`, from its extension with case
// ignored: .gif, .jpg/.jpeg, .png, .svg, .txt, .htm/.html, .pdf and .xml have
// their own; anything else is "application/octet-stream".
std::string attachmentType(const std::string& fileName);

}  // namespace envoi::delivery
