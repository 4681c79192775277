// Making password tokens: the reverse of decodePassword, for envoi-token.
#pragma once

#include <cryptopp/secblock.h>

#include <string>

#include "base/failure.hpp"

namespace envoi::credentials {

// Encrypts `password` (any bytes) with Blowfish-ECB under `key`, PKCS #7
// padding, and returns the ciphertext as one line of Base64 (standard
// alphabet, "=" padding, no line breaks). A failure, with Crypto++'s text,
// when the key has a size Blowfish does not take; throws only
// std::bad_alloc, when memory runs out.
Result<std::string> makePasswordToken(const std::string& password,
                                      const CryptoPP::SecByteBlock& key);

}  // namespace envoi::credentials
