// What an address and a host name may hold: the checks and texts that the
// lookup, the submission and the message header share. Pure, no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/failure.hpp"

namespace envoi::delivery {

// True when `address` can go into an SMTP command and a header line as it
// is: it holds no byte below 0x20, no 0x7F (either could end the command
// early and start another), no "<" or ">" (which would close the path and
// let the rest pass as ESMTP parameters such as SIZE= or NOTIFY=) and no
// space or tab (which separate those parameters). Bytes above 0x7F are
// allowed. Nothing else about the address is checked.
bool isUsableAddress(const std::string& address);

// The error text for an address that cannot be used: "Invalid email
// address: " followed by the address, byte for byte.
std::string invalidAddressText(const std::string& address);

// Whether `address` can be used at all: invalidAddressText(address) when it
// is no usable address (isUsableAddress), or when it holds "@" and the
// domain after its first "@" is not empty and either holds another "@" or
// has no ASCII form (asciiDomain: an empty label is refused here too),
// as a Failure with that error and no detail; done when it can be used. An
// address
// without "@" and one with nothing after its "@" are not refused here: a
// named server is handed them as they are, and the lookup fails them.
Result<void> checkAddress(const std::string& address);

// The longest address, in octets with its domain in ASCII form: SMTP caps a
// path, the address in angle brackets, at 256.
inline constexpr std::size_t kMaxAddressLength = 254;

// True when the local part of `address` (the text before its first "@", or
// all of it when it holds none) holds a byte 0x80 or above: the address can
// then only be sent to a server that takes UTF-8 addresses.
bool needsSmtpUtf8(const std::string& address);

// The domain of `address`: everything after its first "@", unchanged (it
// may be empty, and may itself hold "@", which makes it no domain);
// nothing when the address holds no "@". A stray "@" is never guessed
// around, so every use of the address names the same domain.
std::optional<std::string> addressDomain(const std::string& address);

// The ASCII form of `domain` for DNS and header lines, or nothing when it has
// no valid IDNA 2008 form.
//  - A name of ASCII bytes only comes back byte for byte. When one of its
//    labels begins with "xn--" (in any case), every such label must decode
//    to a valid U-label and the name may be at most 253 bytes long;
//    otherwise nothing about it is checked but its labels (an address
//    literal such as "[192.0.2.1]" and the empty name pass as they are).
//  - Any other name must be UTF-8 and gives its IDNA 2008 form (normalised
//    to NFC, non-transitional mapping; "bücher.de" gives
//    "xn--bcher-kva.de"). It fails on bytes that are not UTF-8, a NUL byte,
//    characters IDNA does not allow (a heart, an emoji, a direction mark),
//    a label that breaks the rules for right-to-left text, or an ASCII form
//    with a label over 63 bytes or more than 253 bytes in all.
//  - Either fails when a label of the ASCII form is empty: the name begins
//    with a dot, holds two in a row or ends with two ("a..b", ".a.b",
//    "a.b..", "."). One dot at the end, which anchors the name at the root
//    ("a.b."), is no empty label.
std::optional<std::string> asciiDomain(const std::string& domain);

// `address` with the domain after its first "@" in ASCII form (asciiDomain);
// the local part is left as it is. The address comes back unchanged when it
// holds no "@" or its domain cannot be converted.
std::string withAsciiDomain(const std::string& address);

// True when `text` is a plain host name: labels of letters, digits, "-" and
// "_" joined by single dots, with no dot at either end and nothing else (no
// IP literal, no escapes, no port), at most 253 bytes long with labels of
// at most 63. Such a name is safe to put into a URL or a header as it is;
// it may still be an address in disguise (isNumericHostName, in
// base/address_text.hpp).
bool isPlainHostName(const std::string& text);

// True when `text` is a plain host name (isPlainHostName) in the stricter
// syntax of host names that certificates are issued for: labels of letters,
// digits and "-" only, none beginning or ending with "-". The plain rule
// lets "_" and such hyphens through, as exchanger names in the wild have
// them and a URL takes them safely; a name built to be dialled over HTTPS
// is held to this one.
bool isLdhHostName(const std::string& text);

}  // namespace envoi::delivery
