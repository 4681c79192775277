// Encrypting a password into a token through the Crypto++ filter chain.
#include "credentials/password_token.hpp"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace envoi::credentials {

Result<std::string> makePasswordToken(const std::string& password,
                                      const CryptoPP::SecByteBlock& key) {
  std::string token;
  try {
    CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption encryptor(key, key.size());
    constexpr bool kLineBreaks = false;
    CryptoPP::StringSource source(
        password, true,
        new CryptoPP::StreamTransformationFilter(
            encryptor, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(token), kLineBreaks),
            CryptoPP::StreamTransformationFilter::PKCS_PADDING));
  } catch (const CryptoPP::Exception& e) {
    return Failure{e.what(), ""};
  }
  return token;
}

}  // namespace envoi::credentials
