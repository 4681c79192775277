// What an address and a host name may hold: the checks and texts that the
// lookup, the submission and the message header share. Pure, no I/O.
#pragma once

#include <optional>
#include <string>

namespace envoi::delivery {

// True when `address` can go into an SMTP command and a header line as it
// is: it holds no byte below 0x20, no 0x7F (either could end the command
// early and start another), no "<" or ">" (which would close the path and
// let the rest pass as ESMTP parameters such as SIZE= or NOTIFY=) and no
// space or tab (which separate those parameters). Bytes above 0x7F are
// allowed. Nothing else about the address is checked.
bool isUsableAddress(const std::string& address);

// True when the local part of `address` (before its first "@") holds a byte
// 0x80 or above: such an address may only go to a server offering SMTPUTF8.
bool needsSmtpUtf8(const std::string& address);

// The error text for an address that cannot be used: "Invalid email
// address: " followed by the address, byte for byte.
std::string invalidAddressText(const std::string& address);

// Which "@" of an address its domain follows.
enum class DomainStart {
  // The first "@": the domain is everything after it and may itself hold
  // "@". The recipient's domain is looked up this way, as typed, so that a
  // stray "@" makes the lookup fail instead of being guessed around.
  AfterFirstAt,
  // The last "@": a domain never holds "@" while a quoted local part may, so
  // this finds the domain of any well-formed address. For uses where a
  // guess is harmless, such as naming the message.
  AfterLastAt,
};

// The text of `address` after the "@" that `start` names, unchanged (it may
// be empty); nothing when the address holds no "@".
std::optional<std::string> addressDomain(const std::string& address, DomainStart start);

// The ASCII form of `domain` for DNS and header lines: unchanged when it
// holds only ASCII bytes; otherwise its IDNA 2008 form (UTF-8 input,
// normalised to NFC, non-transitional mapping; "bücher.de" gives
// "xn--bcher-kva.de"). Nothing when the conversion fails (bytes that are
// not UTF-8, characters IDNA does not allow, a NUL byte).
std::optional<std::string> asciiDomain(const std::string& domain);

// `address` with the domain after its last "@" in ASCII form (asciiDomain);
// the local part is left as it is. The address comes back unchanged when it
// holds no "@" or its domain cannot be converted.
std::string withAsciiDomain(const std::string& address);

// True when `text` is a plain host name: labels of letters, digits, "-" and
// "_" joined by single dots, with no dot at either end and nothing else (no
// IP literal, no escapes, no port), at most 253 bytes long with labels of
// at most 63. Such a name is safe to put into a URL or a header as it is.
bool isPlainHostName(const std::string& text);

// True when every dot-separated label of `text` reads as a number, in
// decimal ("127") or hexadecimal ("0x7f"): such a name is an IPv4 address
// in disguise to the URL parser and to the system's address functions, so
// it cannot stand for a host that DNS names.
bool isNumericHostName(const std::string& text);

}  // namespace envoi::delivery
