// Password tokens: known answers from published Blowfish vectors and from an
// independent implementation, the spellings of a token, and the texts that
// are no token.
#include "credentials/password_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "credentials/password_token.hpp"

namespace envoi::credentials {
namespace {

// The fixed key of these tests: a NUL first and bytes above 0x7F, so a key
// handled as text, or cut short, changes every answer.
CryptoPP::SecByteBlock testKey() {
  CryptoPP::SecByteBlock key(kPasswordKeySize);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<CryptoPP::byte>(i * 73);
  return key;
}

CryptoPP::SecByteBlock keyFromHex(const std::string& hex) {
  CryptoPP::SecByteBlock key(hex.size() / 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<CryptoPP::byte>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

std::string bytesFromHex(const std::string& hex) {
  const CryptoPP::SecByteBlock bytes = keyFromHex(hex);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The password `typed` stands for, or "<no token>".
std::string decoded(const std::string& typed, const CryptoPP::SecByteBlock& key) {
  const Result<std::string> password = decodePassword(typed, key);
  return password ? *password : "<no token>";
}

// The token of `password`, or "<failed: why>".
std::string tokenOf(const std::string& password, const CryptoPP::SecByteBlock& key) {
  const Result<std::string> token = makePasswordToken(password, key);
  return token ? *token : "<failed: " + token.failure().error + ">";
}

// Tokens made under testKey() by a separate Blowfish implementation
// (OpenSSL's BF_ecb_encrypt, padding and Base64 done by hand).
const std::string kSecretToken = "qwM39ftKnHU=";                // "secret"
const std::string kExactly8Token = "tjAIP/SXuUnVl6PSTgO8gg==";  // "exactly8"
const std::string kEmptyToken = "1Zej0k4DvII=";                 // "": eight bytes 0x08

// Published Blowfish vectors (8-byte key, plaintext, ciphertext). Blowfish
// feeds its key bytes cyclically into a 72-byte schedule, so the 8-byte key
// written seven times is the same key at 56 bytes. Each token is the Base64
// of the published ciphertext followed by the block of eight 0x08 encrypted
// under that key (the padding; computed with the implementation above).
TEST(PasswordDecoder, DecryptsPublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;  // the published answer, inside the token
    const char* token;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78", "TvmXRWGY3Xiw1KyyiqXr4w=="},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A", "UYZv1bhey4rg/9J19IYbJA=="},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096", "YfnDgCKBsJb9RZDI5LuIzA=="},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D", "Cs6rD8agoo1VnOBkjC7a3A=="},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B", "WcaCResFKCu1i2rdZ/aXiA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string key;
    for (int i = 0; i < 7; ++i) key += c.key;
    EXPECT_EQ(decoded(c.token, keyFromHex(key)), bytesFromHex(c.plain));
  }
}

TEST(PasswordDecoder, DecryptsAndMakesKnownTokens) {
  std::string alphabet100;
  for (int i = 0; i < 100; ++i) alphabet100 += static_cast<char>('a' + i % 26);
  struct Case {
    std::string password;
    std::string token;
  };
  const Case cases[] = {
      {"secret", kSecretToken},                                  // 8 bytes, 2 of padding
      {"exactly8", kExactly8Token},                              // 16, a whole block of padding
      {"fifteen letters", "KhYM3vEuqQAe+b8cw+/XtQ=="},           // 16, 1 of padding
      {std::string("n\0l\xff\x80\xc3\xa9", 7), "OiEIT1OkkIk="},  // NUL and bytes above 0x7F
      {alphabet100,
       "kyB3v6tu71Hpj9iK4qGxwOSTLz2At+rWN8hxyB8cjZNn4EXR1f62cVVRScnbgixlPT0I+dOkFltyh8alSaoq17ac"
       "tT7SBlzDylELN38DHYiPzijUdy/u8+gwBgA+pT+Wzxnv2pVF+ec="},  // one line, however long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(decoded(c.token, testKey()), c.password);
    EXPECT_EQ(tokenOf(c.password, testKey()), c.token);
  }
}

TEST(PasswordDecoder, ReadsEverySpellingOfAToken) {
  const std::string spellings[] = {
      "qwM39ftKnHU",                          // "=" dropped
      "qwM3 9ftK\r\nnHU=\n",                  // spaces and line breaks inside
      "\tqwM39=ftKnHU",                       // "=" in the middle
      "qwM39ftKnHU=!?\xc3\xa9",               // punctuation and bytes above 0x7F skipped
      std::string("qwM39ftKnHU=\0AAAA", 17),  // a NUL ends the text
  };
  for (const auto& text : spellings) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decoded(text, testKey()), "secret");
  }
  EXPECT_EQ(decoded("tjAIP/SXuUnVl6PSTgO8gg", testKey()), "exactly8");
  EXPECT_EQ(decoded("d/mcAeLZ0Rk=", testKey()), "pass12");
}

TEST(PasswordDecoder, GivesNothingForWhatIsNoToken) {
  const std::string cases[] = {
      "",
      "== -_!? \n",                        // nothing from the alphabet
      "A",                                 // no whole byte
      kEmptyToken,                         // the empty password
      "d_mcAeLZ0Rk=",                      // "pass12" spelt URL-safe: "_" skipped, 7 bytes
      kSecretToken.substr(0, 10),          // 7 bytes
      kExactly8Token.substr(0, 16),        // 12 bytes
      "tjAIP/SXuUnVl6PSTgO8ggA",           // 17 bytes
      "ag21NUyEdsc=",                      // last byte of padding 0
      "hNeV0DMDbPQ=",                      // last byte of padding 9
      "1K2utHNzUvA=",                      // ends 02 03 03
      "kyB3v6tu71FqDbU1TIR2xw==",          // a good first block, then a block ending in 0
      "Password12",                        // 10 letters: 7 bytes
      "abcdefghijklmnopqrstuvwx",          // 24 letters: 18 bytes
      "abcdefghijklmnopqrstuvwxyz012345",  // 24 bytes whose padding does not check out
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decoded(text, testKey()), "<no token>");
  }
}

TEST(PasswordDecoder, DecryptsOnlyUnderItsOwnKey) {
  CryptoPP::SecByteBlock lastByteChanged = testKey();
  lastByteChanged[kPasswordKeySize - 1] ^= 1;
  EXPECT_EQ(decoded(kSecretToken, lastByteChanged), "<no token>");
  // Sizes Blowfish does not take fail inside, like any other failure.
  EXPECT_EQ(decoded(kSecretToken, CryptoPP::SecByteBlock(0)), "<no token>");
  EXPECT_EQ(decoded(kSecretToken, CryptoPP::SecByteBlock(kPasswordKeySize + 1)), "<no token>");
  // And no token is made under them.
  EXPECT_NE(tokenOf("secret", CryptoPP::SecByteBlock(0)).find("<failed: "), std::string::npos);
}

TEST(PasswordDecoder, RoundTripsEveryPaddingLength) {
  for (std::size_t length = 1; length <= 17; ++length) {
    SCOPED_TRACE(length);
    std::string password;
    for (std::size_t i = 0; i < length; ++i) password += static_cast<char>(i * 41);
    EXPECT_EQ(decoded(tokenOf(password, testKey()), testKey()), password);
  }
}

TEST(PasswordDecoder, UsesTheKeyOfThisBuild) {
  ASSERT_EQ(passwordKey().size(), kPasswordKeySize);
  const Result<std::string> password = decodePassword(tokenOf("built-in", passwordKey()));
  ASSERT_TRUE(password);
  EXPECT_EQ(*password, "built-in");
}

}  // namespace
}  // namespace envoi::credentials
