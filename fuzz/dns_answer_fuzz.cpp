// Fuzzes the reader of DNS answers: any bytes give a host name or one of the
// lookup's own error texts, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "delivery/mx_lookup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::string host = envoi::delivery::chooseMailExchanger(data, size, "fuzz.test");
    if (host.empty() || host.back() == '.') __builtin_trap();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    if (text != "DNS MX lookup failed for: fuzz.test" &&
        text != "No MX record found for: fuzz.test")
      __builtin_trap();
  }
  return 0;
}
