// How an attachment is announced: its name, its MIME type and its
// Content-Disposition header line. Pure, no I/O.
#pragma once

#include <string>

namespace envoi::delivery {

// The last component of `path` after its last '/' or '\\'; the whole path
// when it holds neither; empty when it ends with one.
std::string baseName(const std::string& path);

// The type of an attachment named `fileName`, from its extension with case
// ignored: .gif, .jpg/.jpeg, .png, .svg, .txt, .htm/.html, .pdf and .xml have
// their own; anything else is "application/octet-stream".
std::string attachmentType(const std::string& fileName);

// The whole Content-Disposition header line of an attachment part named
// `fileName` (a base name), without a final line break, for the part's
// header list. No byte of the name can end the line or start another:
// control bytes (below 0x20, 0x7F) and bytes that are not UTF-8 become "_",
// and so do UTF-8 control characters (U+0080 to U+009F).
// - A name of printable ASCII: `attachment; filename="NAME"`, with `"` and
//   `\` escaped by a backslash.
// - Any other name: `filename*=UTF-8''` and the name percent-encoded (RFC
//   2231) come first, for readers that take the first file name they find,
//   then a `filename="..."` fallback for readers without RFC 2231, the name
//   with each non-ASCII character given as "_".
// - An empty name: just `attachment`.
// Parameters that do not fit the first line go on lines of their own
// (folded: CRLF and a space). A percent-encoded name that would pass 78
// columns is cut into RFC 2231 continuations (filename*0*=, filename*1*=,
// ...) of whole characters that keep within 78; a quoted name stays whole
// up to 998 octets and is cut into continuations (filename*0=, ...) only
// beyond. No line ever passes 998 octets (a very long fallback keeps only
// its end, where the extension is).
std::string attachmentDisposition(const std::string& fileName);

}  // namespace envoi::delivery
