// What one run's submissions share: the sender, the message's fixed parts and
// how to reach and log in to the server. Filled by the front end.
#pragma once

#include <cstdint>
#include <string>

namespace envoi::delivery {

struct MailSettings {
  std::string sender;   // envelope sender and From line
  std::string subject;  // empty: no Subject line
  std::string attach;   // path of the attachment; empty: none
  std::int32_t port = 25;
  bool secure = false;  // demand TLS (STARTTLS) on every connection
  std::string user;     // login name; empty: no login
  // No relay named: each recipient goes to its domain's own exchangers, as
  // that domain's MTA-STS policy allows.
  bool direct = false;
  // The run has exactly one recipient: a pipe attachment needs no copy.
  bool oneRecipient = false;
};

}  // namespace envoi::delivery
