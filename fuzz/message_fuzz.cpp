// Fuzzes message composition: whatever the subject, attachment name and body, a header
// value cannot start a new header line nor pass 998 octets, and the body travels as lines
// SMTP can carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "delivery/message/attachment_part.hpp"
#include "delivery/message/body_form.hpp"
#include "delivery/message/header_text.hpp"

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
    if (c == '\n' && (i == 0 || subject[i - 1] != '\r' || i + 1 >= subject.size() ||
                      (subject[i + 1] != ' ' && subject[i + 1] != '\t')))
      __builtin_trap();
    if (c == '\r' && (i + 1 >= subject.size() || subject[i + 1] != '\n')) __builtin_trap();
  }
  // No line of the header field passes 998 octets.
  checkLines("Subject: " + subject, 998);
  // Printable ASCII is only folded, or else sent as encoded words.
  bool plain = true;
  for (const char c : input) plain = plain && ((c >= 0x20 && c < 0x7F) || c == '\t');
  if (plain && subject.compare(0, 10, "=?UTF-8?B?") != 0) {
    std::string unfolded;
    for (const char c : subject)
      if (c != '\r' && c != '\n') unfolded += c;
    if (unfolded != input) __builtin_trap();
  }

  // The attachment's name line: printable ASCII, folded only with CRLF and a
  // space, no line past 998 octets.
  const std::string disposition = envoi::delivery::attachmentDisposition(input);
  checkLines(disposition, 998);
  for (std::size_t i = 0; i < disposition.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(disposition[i]);
    if (c == '\r' && disposition.compare(i, 3, "\r\n ") != 0) __builtin_trap();
    if ((c < 0x20 && c != '\r' && c != '\n') || c >= 0x7F) __builtin_trap();
  }

  const envoi::delivery::BodyForm body = envoi::delivery::describeBody(input, "");
  envoi::delivery::BodyStream stream(input, body);
  std::string wire;
  char block[65536];
  while (const std::size_t n = stream.read(block, sizeof block)) wire.append(block, n);
  checkLines(wire, body.transferEncoding == "7bit" ? 998 : 76);
  if (body.transferEncoding == "quoted-printable") {
    for (const char c : wire) {
      if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    }
  }
  return 0;
}
