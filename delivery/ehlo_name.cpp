// Finding a fully qualified name for the greeting.
#include "delivery/ehlo_name.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <utility>

#include "delivery/address_rules.hpp"

namespace envoi::delivery {
namespace {

// A plain host name of at least two labels, and no address in disguise.
bool isQualified(const std::string& name) {
  return name.find('.') != std::string::npos && isPlainHostName(name) && !isNumericHostName(name);
}

// An IPv4 address written as four decimal numbers, the way inet_ntop writes
// it (no leading zeros, nothing after it).
bool isDottedQuad(const std::string& text) {
  in_addr parsed{};
  char written[INET_ADDRSTRLEN] = {};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1 &&
         inet_ntop(AF_INET, &parsed, written, sizeof written) != nullptr && text == written;
}

struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};

struct AddrinfoFree {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

std::string chooseEhloName(const std::string& canonicalName, const std::string& sender,
                           const std::string& addressLiteral) {
  std::string canonical = canonicalName;
  if (!canonical.empty() && canonical.back() == '.') canonical.pop_back();
  // An address is given as one, never as if it were a name.
  if (isDottedQuad(canonical)) return "[" + canonical + "]";
  if (isQualified(canonical)) return canonical;
  if (const auto domain = addressDomain(sender)) {
    if (auto ascii = asciiDomain(*domain); ascii && isQualified(*ascii)) return std::move(*ascii);
  }
  return addressLiteral;
}

std::string localEhloName(const std::string& sender) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string canonical;
  std::string literal = "[127.0.0.1]";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (host[0] != '\0' && getaddrinfo(host, nullptr, &hints, &found) == 0) {
    const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    if (list->ai_canonname != nullptr) canonical = list->ai_canonname;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    if (list->ai_family == AF_INET &&
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
      literal = std::string("[") + text + "]";
  }
  return chooseEhloName(canonical, sender, literal);
}

std::string escapeUrlPath(const std::string& text) {
  // libcurl's own escaping: everything but the URL's unreserved characters.
  const std::unique_ptr<char, CurlFree> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

}  // namespace envoi::delivery
