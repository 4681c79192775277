// Fuzzes password decoding: any text, under a fixed key, fails or yields a
// password that is neither empty nor longer than its Base64 can carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "credentials/password_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CryptoPP::SecByteBlock key(
      reinterpret_cast<const CryptoPP::byte*>(
          "fuzzing key, fifty-six bytes long, no more, no less....."),
      56);
  const std::string typed(reinterpret_cast<const char*>(data), size);
  const envoi::Result<std::string> plain = envoi::credentials::decodePassword(typed, key);
  if (plain && (plain->empty() || plain->size() > size)) __builtin_trap();
  return 0;
}
