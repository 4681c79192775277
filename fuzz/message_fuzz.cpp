// Fuzzes message composition: whatever the subject and body, the header value cannot
// start a new header line, and the body travels as lines SMTP can carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/body_form.hpp"
#include "delivery/header_text.hpp"

namespace {

void checkLines(const std::string& text, std::size_t limit) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') __builtin_trap();  // bare CR
      length = 0;
      ++i;
      continue;
    }
    if (text[i] == '\n' || text[i] == '\0') __builtin_trap();  // bare LF, NUL
    if (++length > limit) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string subject = envoi::delivery::encodeSubject(input);
  for (std::size_t i = 0; i < subject.size(); ++i) {
    const char c = subject[i];
    // Folding is the only line break allowed, and it continues the header.
    if (c == '\n' &&
        (i == 0 || subject[i - 1] != '\r' || i + 1 >= subject.size() || subject[i + 1] != ' '))
      __builtin_trap();
    if (c == '\r' && (i + 1 >= subject.size() || subject[i + 1] != '\n')) __builtin_trap();
  }

  const envoi::delivery::BodyForm body = envoi::delivery::prepareBody(input);
  checkLines(body.data, body.transferEncoding == "7bit" ? 998 : 76);
  if (body.transferEncoding == "quoted-printable") {
    for (const char c : body.data) {
      if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    }
  }
  return 0;
}
