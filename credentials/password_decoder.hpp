// Password tokens: the Base64 text of Blowfish-ECB ciphertext with PKCS #7
// padding, decrypted with the key that the build was configured with.
#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <string>

#include "base/failure.hpp"

namespace envoi::credentials {

// Blowfish's longest key; every key of this system has exactly this size.
constexpr std::size_t kPasswordKeySize = 56;

// The key this build was configured with, as a fresh copy that is wiped when
// it is destroyed. Defined in a source file generated at configure time.
CryptoPP::SecByteBlock passwordKey();

// Decrypts `typed` as a password token under `key`. Only the bytes before a
// first NUL take part. Returns the password, which may hold any byte values
// and is never empty; a failure when `typed` is empty or is no token under
// `key` (bad length, bad padding, a key of the wrong size, the token of the
// empty password). Writes nothing; throws only std::bad_alloc, when memory
// runs out.
Result<std::string> decodePassword(const std::string& typed, const CryptoPP::SecByteBlock& key);

// The same under this build's key.
Result<std::string> decodePassword(const std::string& typed);

}  // namespace envoi::credentials
