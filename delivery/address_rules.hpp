// What an address and a host name may hold: the checks and texts that the
// lookup, the submission and the message header share. Pure, no I/O.
#pragma once

#include <optional>
#include <string>

namespace envoi::delivery {

// True when `text` holds a byte below 0x20 or the byte 0x7F: such an address
// could end an SMTP command early and start another.
bool hasControlBytes(const std::string& text);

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

// True when `text` is a plain host name: labels of letters, digits, "-" and
// "_" joined by single dots, with no dot at either end and nothing else (no
// IP literal, no escapes, no port). Such a name is safe to put into a URL or
// a header as it is.
bool isPlainHostName(const std::string& text);

}  // namespace envoi::delivery
