#include "tls/dialled_server.hpp"

#include <memory>

namespace envoi::tls {

namespace {

struct UrlFree {
  void operator()(CURLU* p) const noexcept { curl_url_cleanup(p); }
};
struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};

bool isIpv4(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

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
  if (server.host.size() > 2 && server.host.front() == '[' && server.host.back() == ']') {
    server.host = server.host.substr(1, server.host.size() - 2);
    server.address = true;
  } else {
    server.address = isIpv4(server.host);
  }
  if (server.host.empty()) return unreadable();
  return server;
}

}  // namespace envoi::tls
