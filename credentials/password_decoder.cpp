// Decrypting password tokens through the Crypto++ filter chain.
#include "credentials/password_decoder.hpp"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cstring>

namespace envoi::credentials {

std::string decodePassword(const std::string& typed, const CryptoPP::SecByteBlock& key) noexcept {
  // Read as a C string: a NUL ends the token.
  const char* text = typed.c_str();
  const std::size_t length = std::strlen(text);
  if (length == 0) return {};
  try {
    // The plaintext is shorter than its Base64 text. It collects in memory
    // that is wiped when freed, and only the result's copy stays behind;
    // the chain's own buffers are wiped blocks too.
    CryptoPP::SecByteBlock plaintext(length);
    CryptoPP::ArraySink sink(plaintext, plaintext.size());
    {
      // Declared before the chain, so the chain that refers to it goes first.
      CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption decryptor(key, key.size());
      // Each stage owns the next; pump-all pushes the whole text through and
      // ends the message, which runs the padding check.
      CryptoPP::StringSource source(
          text, true,
          new CryptoPP::Base64Decoder(new CryptoPP::StreamTransformationFilter(
              decryptor, new CryptoPP::Redirector(sink),
              CryptoPP::StreamTransformationFilter::DEFAULT_PADDING)));
    }
    return std::string(reinterpret_cast<const char*>(plaintext.data()),
                       static_cast<std::size_t>(sink.TotalPutLength()));
  } catch (...) {
    // Earlier blocks may already have reached the sink; none of it counts.
    return {};
  }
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
