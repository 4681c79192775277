// The server's URL and the TLS demand.
#include "delivery/smtp/server_url.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "base/address_text.hpp"
#include "delivery/message/address_rules.hpp"

namespace envoi::delivery {

std::string buildUrl(const std::string& server, std::int32_t port, const std::string& ehloName) {
  std::string url = std::string(isImplicitTlsPort(port) ? "smtps://" : "smtp://") + server + ":" +
                    std::to_string(port);
  if (!ehloName.empty()) url += "/" + escapeUrlPath(ehloName);
  return url;
}

bool isServerAddress(const std::string& server) {
  if (const auto inside = insideBrackets(server)) {
    return inside->find(':') != std::string_view::npos &&
           inside->find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  return isPlainHostName(server);
}

bool demandsTls(const MailSettings& settings) {
  return settings.secure || isImplicitTlsPort(settings.port);
}

std::string escapeUrlPath(const std::string& text) {
  // libcurl's own escaping: everything but the URL's unreserved characters.
  const std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

}  // namespace envoi::delivery
