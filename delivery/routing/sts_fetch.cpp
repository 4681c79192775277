// Fetching an MTA-STS policy file: one libcurl HTTPS GET, every option
// checked, the body taken only after its status and headers are judged.
#include "delivery/routing/sts_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "delivery/curl/curl_codes.hpp"
#include "delivery/curl/curl_handles.hpp"
#include "delivery/message/address_rules.hpp"
#include "platform/lookup_wait.hpp"
#include "platform/resolver.hpp"
#include "platform/sockets.hpp"

namespace envoi::delivery {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kShownTypeBytes = 64;
constexpr std::chrono::milliseconds kLookupSlice(100);

using Clock = std::chrono::steady_clock;

// libcurl takes 0 for no limit at all.
long limitSeconds(const PolicyFetchLimits& limits) { return std::max(1L, limits.seconds); }

Failure noAnswer(const PolicyFetchLimits& limits, bool answered, const std::string& detail) {
  return {(answered ? "no whole answer within " : "no answer within ") +
              std::to_string(limitSeconds(limits)) + " seconds",
          detail};
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Failure tooLarge(std::size_t bytes, const char* what = "") {
  return Failure{std::string(what) + "more than " + std::to_string(bytes) + " bytes", {}};
}

// The addresses of `host`, from the system's resolver on a thread of its own,
// waited for in slices until they come, a stop, or `deadline`; the lookup
// that is given up on finishes by itself. libcurl's own resolver is never
// used: it would hold the fetch's end until the system's gave up.
Result<std::vector<std::string>> policyHostAddresses(const std::string& host, const StopFlag* stop,
                                                     Clock::time_point deadline,
                                                     const PolicyFetchLimits& limits) {
  const auto found = platform::awaitLookup([host] { return platform::nameAddresses(host); }, stop,
                                           deadline, kLookupSlice);
  if (found.end != platform::LookupEnd::kAnswered) {
    if (stopRequested(stop)) return Failure::stop();
    return noAnswer(limits, false, "Resolving " + host + " timed out");
  }
  const Result<std::vector<std::string>>& addresses = *found.answer;
  if (!addresses || addresses->empty())
    return Failure{"no address for " + host, "Could not resolve host: " + host};
  return addresses;
}

// The CURLOPT_RESOLVE entry that gives `host` on port 443 these addresses.
std::string pinnedEntry(const std::string& host, const std::vector<std::string>& addresses) {
  std::string entry = host + ":443:";
  for (const std::string& address : addresses) {
    if (&address != &addresses.front()) entry += ',';
    entry += address.find(':') != std::string::npos ? "[" + address + "]" : address;
  }
  return entry;
}

// One fetch: the handle, what the server sent so far, and why a callback
// ended the transfer, if one did.
class PolicyFetch {
 public:
  PolicyFetch(const PolicyFetchLimits& limits, const StopFlag* stop, Clock::time_point deadline)
      : limits_(limits), stop_(stop), deadline_(deadline), handle_(curl_easy_init()) {}

  // The GET of `url`, whose host name is `host`, from one of `addresses`.
  Result<std::string> run(const std::string& url, const std::string& host,
                          const std::vector<std::string>& addresses, tls::TrustStore& trust);

 private:
  CURLcode setRequest(const std::string& url);
  CURLcode setAddressesAndTimeLeft(const std::string& host,
                                   const std::vector<std::string>& addresses);
  CURLcode setCallbacks();
  CURLcode setWatch();
  void cutIfDue();
  Result<void> judgeHead();
  Failure failureOf(CURLcode code, const std::string& host, const tls::TrustStore& trust) const;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int onDebug(CURL*, curl_infotype, char*, std::size_t, void* self);
  static int onSocket(void* self, curl_socket_t socket, curlsocktype);
  static int onClose(void* self, curl_socket_t socket);

  const PolicyFetchLimits& limits_;
  const StopFlag* stop_;
  Clock::time_point deadline_;
  std::string body_;
  std::size_t headerBytes_ = 0;
  bool answered_ = false;    // a byte of the response came
  bool headJudged_ = false;  // status and headers judged, at the first byte of the body
  bool cut_ = false;         // the connections shut at the deadline or a stop
  std::optional<Failure> refusal_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::vector<curl_socket_t> sockets_;  // libcurl's open ones; the handle's cleanup closes them
  CurlSlist pinned_;
  CurlEasy handle_;  // last: it goes first, before the list it uses
};

CURLcode PolicyFetch::setRequest(const std::string& url) {
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  // No signal handlers swapped around socket calls (the resolver is threaded).
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is a failure (RFC 8461 §3.3): libcurl only reports it.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_MAXREDIRS, 0L);
  // Straight to the policy host: no proxy, not even one the environment names.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_USERAGENT, "envoi");
  // HTTP/1.1 alone, also in ALPN: libcurl's HTTP/2 reading loops over frames
  // that carry no data (empty DATA, padding, PRIORITY) for as long as a host
  // sends them, without a turn to its timeout or the progress callback.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  return code;
}

CURLcode PolicyFetch::setAddressesAndTimeLeft(const std::string& host,
                                              const std::vector<std::string>& addresses) {
  if (!appendLine(pinned_, pinnedEntry(host, addresses))) return CURLE_OUT_OF_MEMORY;
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_RESOLVE, pinned_.get());
  // What the lookup left of the time, at least a millisecond (0 would be no limit).
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  const long ms = std::max(1L, static_cast<long>(left.count()));
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  return code;
}

CURLcode PolicyFetch::setCallbacks() {
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  // Called about once a second even while nothing arrives: the stop's check.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  return code;
}

// The bound on any loop of libcurl's or OpenSSL's that reads faster than it
// returns: each TLS record read reaches the debug callback (libcurl reports
// every one while verbose), which shuts the connection once the deadline
// passed or a stop came. The sockets are followed from their making to
// their closing, so that only libcurl's open ones are shut.
CURLcode PolicyFetch::setWatch() {
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onClose);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  return code;
}

Result<std::string> PolicyFetch::run(const std::string& url, const std::string& host,
                                     const std::vector<std::string>& addresses,
                                     tls::TrustStore& trust) {
  if (!handle_) return setupStep("policy fetch", CURLE_FAILED_INIT).failure();
  CURLcode code = setRequest(url);
  if (code == CURLE_OK) code = setCallbacks();
  if (code == CURLE_OK) code = setWatch();
  if (code == CURLE_OK) code = setAddressesAndTimeLeft(host, addresses);
  if (code != CURLE_OK) return setupStep("policy fetch", code).failure();
  if (const Result<void> applied = trust.applyTo(handle_.get()); !applied)
    return setupStep("policy fetch", applied).failure();
  code = curl_easy_perform(handle_.get());
  if (code != CURLE_OK) return failureOf(code, host, trust);
  // A response without a body never reached the body's callback.
  if (!headJudged_)
    if (const Result<void> head = judgeHead(); !head) return head.failure();
  return std::move(body_);
}

Result<void> PolicyFetch::judgeHead() {
  headJudged_ = true;
  long status = 0;
  char* type = nullptr;
  curl_off_t length = -1;
  CURL* h = handle_.get();
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  return judgeStsPolicyHead(status, type, length, limits_);
}

Failure PolicyFetch::failureOf(CURLcode code, const std::string& host,
                               const tls::TrustStore& trust) const {
  if (refusal_) return *refusal_;
  if (stopRequested(stop_)) return Failure::stop();
  if (cut_) return noAnswer(limits_, answered_, "Cut at the time limit");
  const std::string detail = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return noAnswer(limits_, answered_, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
      return {"certificate not verified for " + host, detail};
    case CURLE_SSL_CACERT_BADFILE:
      if (const Result<void> loaded = trust.loaded(); !loaded)
        return {"certificate store not loaded", loaded.failure().error};
      return {"certificate store not loaded", detail};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {"no address for " + host, detail};
    case CURLE_COULDNT_CONNECT:
      return {"no connection to " + host, detail};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return {answered_ ? "answer cut short" : "connection closed without an answer", detail};
    default:
      return {isTlsFailure(code) ? "TLS failed" : curl_easy_strerror(code), detail};
  }
}

std::size_t PolicyFetch::onHeader(char*, std::size_t size, std::size_t count, void* self) {
  auto* fetch = static_cast<PolicyFetch*>(self);
  const std::size_t n = size * count;
  fetch->answered_ = true;
  fetch->headerBytes_ += n;
  if (fetch->headerBytes_ <= kStsMaxHeaderBytes) return n;
  fetch->refusal_ = tooLarge(kStsMaxHeaderBytes, "headers of ");
  return 0;  // any other count than n ends the transfer
}

std::size_t PolicyFetch::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* fetch = static_cast<PolicyFetch*>(self);
  const std::size_t n = size * count;
  fetch->answered_ = true;
  if (!fetch->headJudged_)
    if (const Result<void> head = fetch->judgeHead(); !head) fetch->refusal_ = head.failure();
  if (fetch->refusal_) return 0;
  if (n > fetch->limits_.maxBytes - fetch->body_.size()) {
    fetch->refusal_ = tooLarge(fetch->limits_.maxBytes);
    return 0;
  }
  try {
    fetch->body_.append(data, n);
  } catch (const std::bad_alloc&) {
    fetch->refusal_ = Failure{curl_easy_strerror(CURLE_OUT_OF_MEMORY), {}};
    return 0;
  }
  return n;
}

int PolicyFetch::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stopRequested(static_cast<PolicyFetch*>(self)->stop_) ? 1 : 0;
}

void PolicyFetch::cutIfDue() {
  if (cut_ || (!stopRequested(stop_) && Clock::now() < deadline_)) return;
  cut_ = true;
  // Shut both ways, a connection's reads come to an end or an error (after
  // at most what the system holds already), and so does any loop over them.
  for (const curl_socket_t socket : sockets_) platform::shutdownSocket(socket);
}

int PolicyFetch::onDebug(CURL*, curl_infotype, char*, std::size_t, void* self) {
  static_cast<PolicyFetch*>(self)->cutIfDue();
  return 0;
}

int PolicyFetch::onSocket(void* self, curl_socket_t socket, curlsocktype) {
  auto* fetch = static_cast<PolicyFetch*>(self);
  try {
    fetch->sockets_.push_back(socket);
  } catch (const std::bad_alloc&) {
    return CURL_SOCKOPT_ERROR;  // a socket that could not be watched is not used
  }
  return CURL_SOCKOPT_OK;
}

int PolicyFetch::onClose(void* self, curl_socket_t socket) {
  std::vector<curl_socket_t>& open = static_cast<PolicyFetch*>(self)->sockets_;
  open.erase(std::remove(open.begin(), open.end(), socket), open.end());
  return platform::closeSocket(socket) ? 0 : 1;
}

}  // namespace

Result<std::string> stsPolicyUrl(std::string_view domain) {
  const Failure noDomain{"not a domain name", {}};
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::string host = asciiLowered("mta-sts." + std::string(domain));
  if (host.size() > kMaxHostBytes || !isLdhHostName(std::string(domain))) return noDomain;
  return "https://" + host + "/.well-known/mta-sts.txt";
}

bool isPlainTextType(std::string_view contentType) {
  const std::string_view media = trimmed(contentType.substr(0, contentType.find(';')));
  constexpr std::string_view kPlain = "text/plain";
  return equalsIgnoringAsciiCase(media, kPlain);
}

Result<void> judgeStsPolicyHead(long status, const char* contentType, curl_off_t declaredLength,
                                const PolicyFetchLimits& limits) {
  if (status >= 300 && status <= 399) return Failure{"a redirect", {}};
  if (status != 200) return Failure{"status " + std::to_string(status), {}};
  if (contentType == nullptr) return Failure{"no content type", {}};
  if (!isPlainTextType(contentType))
    return Failure{"content type " + std::string(contentType).substr(0, kShownTypeBytes), {}};
  if (declaredLength > 0 && static_cast<std::uint64_t>(declaredLength) > limits.maxBytes)
    return tooLarge(limits.maxBytes);
  return {};
}

Result<std::string> fetchStsPolicyText(const std::string& domain, tls::TrustStore& trust,
                                       const StopFlag* stop, const PolicyFetchLimits& limits) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limitSeconds(limits));
  const Result<std::string> url = stsPolicyUrl(domain);
  if (!url) return url.failure();
  const std::string host = url->substr(8, url->find('/', 8) - 8);
  const Result<std::vector<std::string>> addresses =
      policyHostAddresses(host, stop, deadline, limits);
  if (!addresses) return addresses.failure();
  return PolicyFetch(limits, stop, deadline).run(*url, host, *addresses, trust);
}

}  // namespace envoi::delivery
