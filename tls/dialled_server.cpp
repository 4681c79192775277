#include "tls/dialled_server.hpp"

#include <memory>

#include "base/address_text.hpp"

namespace envoi::tls {

namespace {

struct UrlFree {
  void operator()(CURLU* p) const noexcept { curl_url_cleanup(p); }
};
struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};

Failure unreadable() { return Failure{"the dialled URL cannot be read", ""}; }

}  // namespace

Result<DialledServer> dialledServer(CURL* handle) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
    return unreadable();
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
    return unreadable();
  char* host = nullptr;
  char* port = nullptr;
  // Without IDN support a name stays as written, as libcurl then dials it.
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) != CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return unreadable();
  const std::unique_ptr<char, CurlFree> ownedHost(host);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return unreadable();
  const std::unique_ptr<char, CurlFree> ownedPort(port);
  DialledServer server{host, port, false};
  // libcurl writes an IPv4 address in the dotted form, whatever the URL had.
  if (const auto inside = insideBrackets(server.host)) {
    server.host = std::string(*inside);
    server.address = true;
  } else {
    server.address = isDottedQuad(server.host);
  }
  if (server.host.empty()) return unreadable();
  return server;
}

}  // namespace envoi::tls
