// What goes on the wire for one message: header values and the body text,
// made safe and well-formed. Pure functions over bytes, no I/O.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace envoi::delivery {

// True when `text` holds a byte below 0x20 or the byte 0x7F: such an address
// could end an SMTP command early and start another.
bool hasControlBytes(const std::string& text);

// True when every byte sequence in `text` is well-formed UTF-8 (shortest
// form, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const std::string& text);

// The Subject value as it goes into the header: unchanged when it is
// printable ASCII (tabs allowed); otherwise line breaks become spaces and,
// when bytes above 0x7F or control bytes remain, the value is sent as
// UTF-8 encoded words, folded so that no line passes 78 characters.
std::string encodeSubject(const std::string& subject);

// A Date header value, e.g. "Wed, 16 Dec 2026 16:20:00 +0100", for `when`
// in the zone described by `local` (its offset from UTC in seconds).
std::string formatDate(const std::tm& local, long utcOffsetSeconds);

// The domain part for a Message-ID: the sender's domain when it is a plain
// dot-atom, otherwise `fallback` (the host's name), otherwise "localhost".
std::string messageIdDomain(const std::string& sender, const std::string& fallback);

// "<unique@domain>" where unique is built from the time and 128 random bits.
std::string makeMessageId(std::uint64_t nowMicros, const std::string& random16,
                          const std::string& domain);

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

// The type of an attachment named `fileName`, from its extension with case
// ignored: .gif, .jpg/.jpeg, .png, .svg, .txt, .htm/.html, .pdf and .xml have
// their own; anything else is "application/octet-stream".
std::string attachmentType(const std::string& fileName);

// Replaces CR, LF and CRLF by CRLF.
std::string normaliseLineEnds(const std::string& text);

}  // namespace envoi::delivery
