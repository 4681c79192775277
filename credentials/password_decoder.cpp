// Decrypting password tokens through the Crypto++ filter chain.
#include "credentials/password_decoder.hpp"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace envoi::credentials {

std::string decodePassword(const std::string& typed, const CryptoPP::SecByteBlock& key) noexcept {
  std::string result;
  // Read as a C string: a NUL ends the token.
  const char* text = typed.c_str();
  if (*text == '\0') return result;
  try {
    // Declared before the chain, so the chain that refers to it goes first.
    CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption decryptor(key, key.size());
    // Each stage owns the next; pump-all pushes the whole text through and
    // ends the message, which runs the padding check.
    CryptoPP::StringSource source(
        text, true,
        new CryptoPP::Base64Decoder(new CryptoPP::StreamTransformationFilter(
            decryptor, new CryptoPP::StringSink(result),
            CryptoPP::StreamTransformationFilter::DEFAULT_PADDING)));
  } catch (...) {
    // Earlier blocks may already have been appended; none of it counts.
    result.clear();
  }
  return result;
}

std::string decodePassword(const std::string& typed) noexcept {
  if (typed.empty()) return {};
  try {
    return decodePassword(typed, passwordKey());
  } catch (...) {
    // Only copying the key can throw here (out of memory).
    return {};
  }
}

}  // namespace envoi::credentials
