// Decrypting password tokens through the Crypto++ filter chain.
#include "credentials/password_decoder.hpp"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <cstring>
#include <new>

namespace envoi::credentials {

namespace {

Failure noToken() { return Failure{"not a password token", ""}; }

}  // namespace

Result<std::string> decodePassword(const std::string& typed, const CryptoPP::SecByteBlock& key) {
  // Read as a C string: a NUL ends the token.
  const char* text = typed.c_str();
  const std::size_t length = std::strlen(text);
  if (length == 0) return noToken();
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
    if (sink.TotalPutLength() == 0) return noToken();
    // Filled in place: a short password moved into the result would leave
    // its bytes behind in the text it was moved from.
    Result<std::string> password{std::string()};
    password->assign(reinterpret_cast<const char*>(plaintext.data()),
                     static_cast<std::size_t>(sink.TotalPutLength()));
    return password;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Earlier blocks may already have reached the sink; none of it counts.
    return noToken();
  }
}

Result<std::string> decodePassword(const std::string& typed) {
  if (typed.empty()) return noToken();
  return decodePassword(typed, passwordKey());
}

}  // namespace envoi::credentials
