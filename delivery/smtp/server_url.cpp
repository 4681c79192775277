// The server's URL and the TLS demand.
#include "delivery/smtp/server_url.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "delivery/message/address_rules.hpp"

namespace envoi::delivery {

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

std::string escapeUrlPath(const std::string& text) {
  // libcurl's own escaping: everything but the URL's unreserved characters.
  const std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

}  // namespace envoi::delivery
