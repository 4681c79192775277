// The pieces of one submission that depend only on the run's settings.
#include "delivery/smtp_submit.hpp"

#include <curl/curl.h>

#include "delivery/address_rules.hpp"
#include "delivery/ehlo_name.hpp"
#include "delivery/header_text.hpp"

namespace envoi::delivery {

std::string baseName(const std::string& path) {
  const auto last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

std::string buildUrl(const std::string& server, std::int32_t port, const std::string& ehloName) {
  std::string url =
      std::string(port == 465 ? "smtps://" : "smtp://") + server + ":" + std::to_string(port);
  if (!ehloName.empty()) url += "/" + escapeUrlPath(ehloName);
  return url;
}

bool isServerAddress(const std::string& server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    const std::string inside = server.substr(1, server.size() - 2);
    return inside.find(':') != std::string::npos &&
           inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
  }
  return isPlainHostName(server);
}

bool demandsTls(const MailSettings& settings) { return settings.secure || settings.port == 465; }

long tlsLevel(const MailSettings& settings) {
  if (demandsTls(settings)) return CURLUSESSL_ALL;
  if (!settings.user.empty()) return CURLUSESSL_TRY;
  return CURLUSESSL_NONE;
}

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

}  // namespace envoi::delivery
