// How the body text travels: line ends, transfer encoding and type. Pure
// functions over bytes.
#pragma once

#include <string>

namespace envoi::delivery {

// How the body text travels.
struct BodyForm {
  std::string data;              // the bytes handed to the transfer
  std::string contentType;       // "text/plain" or "text/plain; charset=utf-8"
  std::string transferEncoding;  // "7bit" or "quoted-printable"
};

// Line ends (CRLF, lone CR, lone LF) become CRLF. Text that is then 7-bit,
// free of NUL and has lines of at most 998 octets goes as it is ("7bit");
// anything else is quoted-printable, so every byte arrives intact.
BodyForm prepareBody(const std::string& text);

// Quoted-printable of text whose line ends are CRLF: CRLF stays a hard line
// break; lines are kept within 76 characters by soft breaks.
std::string encodeQuotedPrintable(const std::string& crlfText);

// Replaces CR, LF and CRLF by CRLF.
std::string normaliseLineEnds(const std::string& text);

}  // namespace envoi::delivery
