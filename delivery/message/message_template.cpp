// The run's message: header lines per recipient, the body worked out once.
#include "delivery/message/message_template.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>

#include "delivery/message/address_rules.hpp"
#include "delivery/message/header_text.hpp"
#include "platform/host.hpp"
#include "platform/local_charset.hpp"

namespace envoi::delivery {
namespace {

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  long offset = 0;
  const std::tm local = platform::localTime(now, offset);
  return formatDate(local, offset);
}

// A new Message-ID ending in `domain`.
std::string newMessageId(const std::string& domain) {
  char random[16] = {};
  // Should the generator fail, the time and the clock's counter still make
  // it unique enough.
  platform::randomBytes(random, sizeof random);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return makeMessageId(static_cast<std::uint64_t>(micros.count()),
                       std::string(random, sizeof random), domain);
}

}  // namespace

std::vector<std::string> buildHeaderLines(const MailSettings& settings,
                                          const std::string& recipient, const std::string& date,
                                          const std::string& messageId) {
  std::vector<std::string> lines;
  if (!settings.subject.empty()) lines.push_back("Subject: " + encodeSubject(settings.subject));
  // A domain goes into the header in its ASCII form, which every reader and
  // every server can take; a local part cannot be converted and stays.
  lines.push_back("From: " + withAsciiDomain(settings.sender));
  lines.push_back("To: " + withAsciiDomain(recipient));
  lines.push_back("Date: " + date);
  lines.push_back("Message-ID: " + messageId);
  return lines;
}

MessageTemplate::MessageTemplate(const MailSettings& settings, std::string bodyText,
                                 std::string messageIdDomain)
    : settings_(settings),
      bodyText_(std::move(bodyText)),
      bodyForm_(describeBody(bodyText_, platform::localCharset())),
      messageIdDomain_(std::move(messageIdDomain)) {}

std::vector<std::string> MessageTemplate::headerLines(const std::string& recipient) const {
  return buildHeaderLines(settings_, recipient, currentDate(), newMessageId(messageIdDomain_));
}

}  // namespace envoi::delivery
