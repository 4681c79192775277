// What one submission hands to libcurl, as pure functions of the run's
// settings: the URL, the TLS demand, the header lines, the attachment's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delivery/mail_settings.hpp"

namespace envoi::delivery {

// The last component of `path` after its last '/' or '\\'; the whole path
// when it holds neither; empty when it ends with one.
std::string baseName(const std::string& path);

// "smtps://" for port 465, "smtp://" otherwise, then server ":" port, then
// "/" and `ehloName` escaped for a URL's path when the name is not empty
// (libcurl greets the server with the path).
std::string buildUrl(const std::string& server, std::int32_t port,
                     const std::string& ehloName = "");

// True when `server` can only name a host: a plain host name (which covers a
// dotted IPv4 address) or an IPv6 address in brackets. Anything else (a
// port, a path, a login, white space) would change what the URL says.
bool isServerAddress(const std::string& server);

// True when the connection must be encrypted: --secure, or port 465.
bool demandsTls(const MailSettings& settings);

// How to ask for TLS: CURLUSESSL_ALL when it is demanded; CURLUSESSL_TRY
// when a login would otherwise cross the network in the clear although the
// server may offer STARTTLS; CURLUSESSL_NONE otherwise.
long tlsLevel(const MailSettings& settings);

// The message's header lines in order: Subject (only when there is one, as
// encodeSubject gives it: folded or encoded), From, To, Date, Message-ID.
// The domains of the sender (From) and of the recipient (To) go in their
// ASCII form (withAsciiDomain); everything else as it is given.
std::vector<std::string> buildHeaderLines(const MailSettings& settings,
                                          const std::string& recipient, const std::string& date,
                                          const std::string& messageId);

}  // namespace envoi::delivery
