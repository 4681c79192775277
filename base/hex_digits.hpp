// The hex digits of bytes, as quoted-printable, percent-encoding, message
// ids (upper case) and the escapes shown on a terminal (lower case) write
// them.
#pragma once

#include <string>

namespace envoi {

enum class HexCase { upper, lower };

// The digit of the low four bits of `value`.
constexpr char hexDigit(unsigned long long value, HexCase letters = HexCase::upper) {
  return (letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

// Appends the two digits of `byte`, the high one first.
inline void appendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::upper) {
  out += hexDigit(byte >> 4, letters);
  out += hexDigit(byte, letters);
}

}  // namespace envoi
