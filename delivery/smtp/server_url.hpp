// Where and how a transfer connects, as pure functions of the run's
// settings: the server's URL, whether a server text names a host, the TLS
// demand.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/mail_settings.hpp"

namespace envoi::delivery {

// True for the port whose connections are TLS from the first byte (SMTP
// submission over TLS, 465): there is no STARTTLS on it.
constexpr bool isImplicitTlsPort(std::int32_t port) { return port == 465; }

// "smtps://" for port 465 (isImplicitTlsPort), "smtp://" otherwise, then server ":" port, then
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

// `text` with every byte but letters, digits, "-", ".", "_" and "~" written
// as %XX: fit for a URL's path.
std::string escapeUrlPath(const std::string& text);

}  // namespace envoi::delivery
