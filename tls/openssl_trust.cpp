// One X509 store per run, handed to every TLS context libcurl makes.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>
#include <new>

#include "platform/system_verify.hpp"
#include "tls/ca_bundle.hpp"
#include "tls/dane_context.hpp"
#include "tls/dialled_server.hpp"
#include "tls/system_check.hpp"
#include "tls/trust_store.hpp"

namespace envoi::tls {

struct TrustStore::Sessions {
  struct Free {
    void operator()(SSL_SESSION* p) const noexcept { SSL_SESSION_free(p); }
  };
  // The last session of a verified handshake with each server ("name:port").
  std::map<std::string, std::unique_ptr<SSL_SESSION, Free>> byServer;
};

struct TrustStore::Store {
  struct Free {
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
  };

  // The loaded store, made at the first call; nullptr when that failed
  // (`reason` then says why), and again at every later call.
  X509_STORE* load(const std::string& caFile, const std::string& caPath);

  std::unique_ptr<X509_STORE, Free> store;
  bool tried = false;
  std::string reason;  // why loading failed; empty while it has not
  Sessions sessions;
};

namespace {

bool libcurlUsesOpenssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
}

std::string defaultLocation(CURL* handle, CURLINFO what) {
  char* location = nullptr;
  if (curl_easy_getinfo(handle, what, &location) != CURLE_OK || location == nullptr) return {};
  return location;
}

// What a context needs to find its run's sessions: the store, and the
// server ("name:port") its connection dials; where its verdict goes, and why
// the run has no certificate store (empty when it has one). It goes with the
// context.
struct SessionKey {
  TrustStore::Sessions* sessions;
  DialledServer server;
  CertificateVerdict* verdict;
  std::string noStore;
};

void freeSessionKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<SessionKey*>(key);
}

int sessionKeyIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessionKey);
  return index;
}

const SessionKey* sessionKeyOf(const SSL* ssl) {
  const SSL_CTX* context = SSL_get_SSL_CTX(ssl);
  if (context == nullptr || sessionKeyIndex() < 0) return nullptr;
  return static_cast<const SessionKey*>(SSL_CTX_get_ex_data(context, sessionKeyIndex()));
}

// Whether the connection's verify result covers the name dialled: OpenSSL
// was given it to check (checkName). Where the system has a chain engine,
// its verdict covers it (system_check.cpp).
bool nameChecked(const SSL* ssl) {
  if (platform::hasChainEngine()) return true;
  // OpenSSL's getters take the parameters as they are kept, not as constant.
  X509_VERIFY_PARAM* param = SSL_get0_param(const_cast<SSL*>(ssl));
  if (X509_VERIFY_PARAM_get0_host(param, 0) != nullptr) return true;
  char* address = X509_VERIFY_PARAM_get1_ip_asc(param);
  OPENSSL_free(address);
  return address != nullptr;
}

// The certificate checked out, its chain against the run's store and the
// name dialled.
bool verifiedServer(const SSL* ssl, const SessionKey& key) {
  return key.noStore.empty() && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 &&
         SSL_get_verify_result(ssl) == X509_V_OK && nameChecked(ssl);
}

// A new session from the server (TLS 1.2 hands it out with the handshake,
// before libcurl checks the name; TLS 1.3 sends its tickets after the
// handshake): kept when the handshake verified the server, else dropped.
int keepSession(SSL* ssl, SSL_SESSION* session) {
  const SessionKey* key = sessionKeyOf(ssl);
  if (key == nullptr || !verifiedServer(ssl, *key)) return 0;
  try {
    key->sessions->byServer[key->server.key()].reset(session);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;  // the reference is the cache's now
}

// OpenSSL's own check of the chain also checks the name dialled, as libcurl
// would, on every connection: where libcurl's checks are off its verdict is
// the whole one, and where they are on (libcurl checks the name after the
// handshake, once a TLS 1.2 session was handed out) it decides whether the
// session is kept. A name that cannot be set (an address OpenSSL does not
// read, say) leaves the connection unverified (nameChecked): its recorded
// verdict is no, its session is not kept.
void checkName(SSL* ssl, const DialledServer& server) {
  // A system's chain engine judges the name itself (system_check.cpp).
  if (platform::hasChainEngine()) return;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  const bool set = server.address ? X509_VERIFY_PARAM_set1_ip_asc(param, server.host.c_str()) == 1
                                  : SSL_set1_host(ssl, server.host.c_str()) == 1;
  if (!set) {
    // Nothing half set is taken for a check.
    SSL_set1_host(ssl, nullptr);
    X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
    ERR_clear_error();
  }
}

// A handshake's end (also after a message that follows it, as TLS 1.3's
// tickets): its verdict, a resumed session's being the one it was made with.
void recordVerdict(const SSL* ssl, const SessionKey& key, CertificateVerdict& verdict) {
  verdict.handshake = true;
  verdict.verified = verifiedServer(ssl, key);
  const long result = SSL_get_verify_result(ssl);
  if (verdict.verified)
    verdict.reason.clear();
  else if (!key.noStore.empty())
    verdict.reason = "certificate store not loaded: " + key.noStore;
  else if (result == X509_V_OK)
    verdict.reason = "the name dialled could not be checked";
  else
    verdict.reason = X509_verify_cert_error_string(result);
}

// At the handshake's start, before the hello is made: the session kept for
// this server, if any, is offered. The context callback runs before libcurl
// makes the connection's SSL object, so this is the first moment there is one.
void onHandshake(const SSL* constSsl, int where, int) {
  const SessionKey* key = sessionKeyOf(constSsl);
  if (key == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && key->verdict != nullptr) {
    try {
      recordVerdict(constSsl, *key, *key->verdict);
    } catch (const std::bad_alloc&) {
      key->verdict->reason.clear();
    }
  }
  if ((where & SSL_CB_HANDSHAKE_START) == 0 || !SSL_in_before(constSsl)) return;
  SSL* ssl = const_cast<SSL*>(constSsl);
  checkName(ssl, key->server);
  const auto& kept = key->sessions->byServer;
  const auto found = kept.find(key->server.key());
  if (found == kept.end() || SSL_SESSION_is_resumable(found->second.get()) != 1) return;
  SSL_set_session(ssl, found->second.get());
}

// Where the verdict is only recorded: the handshake goes on whatever it is,
// and the connection's verify result keeps it.
int goOnWhateverTheVerdict(int, X509_STORE_CTX*) { return 1; }

// Where libcurl checks: a chain that does not verify ends the handshake, but
// a name that does not match is left to libcurl's own check after it, which
// names both; the connection's verify result keeps the mismatch, so that
// its session is not kept.
int leaveTheNameToLibcurl(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  const int error = X509_STORE_CTX_get_error(context);
  return error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH ? 1 : 0;
}

std::string lastOpensslError() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

TrustStore::TrustStore() : openssl_(libcurlUsesOpenssl()), store_(std::make_unique<Store>()) {}

TrustStore::~TrustStore() = default;

Result<void> TrustStore::loaded() const {
  if (store_->reason.empty()) return {};
  return Failure{store_->reason, ""};
}

Result<void> TrustStore::applyTo(CURL* handle, Checking& checking) {
#if LIBCURL_VERSION_NUM >= 0x075400  // 7.84: libcurl reports its default CA locations
  if (!openssl_) return {};
  if (!located_) {
    // Asked of a handle that has not been told otherwise: libcurl's own defaults.
    caFile_ = defaultLocation(handle, CURLINFO_CAINFO);
    caPath_ = defaultLocation(handle, CURLINFO_CAPATH);
    located_ = true;
  }
  // With neither set, libcurl parses no certificates for the handle; the
  // context callback hands it the run's store instead.
  CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  // Sessions are kept here, per run: libcurl's own cache lives and dies with
  // one handle, and even a shared one never resumes after STARTTLS (7.88
  // stores the session under the smtps scheme and looks it up under smtp).
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installInContext);
  checking.trust_ = this;
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &checking);
  if (code != CURLE_OK) return Failure{curl_easy_strerror(code), ""};
  return {};
#else
  (void)handle;
  (void)checking;
  return {};
#endif
}

CURLcode TrustStore::installInContext(CURL* handle, void* sslContext, void* how) {
  auto* checking = static_cast<Checking*>(how);
  TrustStore* trust = checking->trust_;
  auto* context = static_cast<SSL_CTX*>(sslContext);
  // The records alone: neither the run's store nor its sessions.
  if (checking->check_ == Check::dane)
    return installDane(context, checking->dane_, checking->verdict_);
  const bool record = checking->check_ == Check::record;
  X509_STORE* store = trust->store_->load(trust->caFile_, trust->caPath_);
  // Without a store, a demanded handshake fails, as with libcurl's own
  // loading; one whose verdict is only recorded goes on encrypted, its
  // verdict no, with the store's reason.
  if (store == nullptr && !record) return CURLE_SSL_CACERT_BADFILE;
  // The context takes a reference of its own; the run keeps the store.
  if (store != nullptr) SSL_CTX_set1_cert_store(context, store);
  const Result<DialledServer> server = dialledServer(handle);
  if (!server) return CURLE_SSL_CERTPROBLEM;
  if (record)
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, goOnWhateverTheVerdict);
  else
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), leaveTheNameToLibcurl);
  if (const CURLcode code =
          keepSessions(context, *server, *checking, store == nullptr ? trust->store_->reason : "");
      code != CURLE_OK)
    return code;
  // A system with a chain engine (Windows) judges the chain itself (its
  // roots, its revocation checks); the store stays empty there, as libcurl
  // names no CA file or folder.
  if (!platform::hasChainEngine()) return CURLE_OK;
  return verifyWithSystem(context, *server, record) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

CURLcode TrustStore::keepSessions(SSL_CTX* context, const DialledServer& server, Checking& checking,
                                  const std::string& noStore) {
  if (sessionKeyIndex() < 0) return CURLE_OUT_OF_MEMORY;
  auto key = std::make_unique<SessionKey>(
      SessionKey{&checking.trust_->store_->sessions, server, &checking.verdict_, noStore});
  if (SSL_CTX_set_ex_data(context, sessionKeyIndex(), key.get()) != 1) return CURLE_OUT_OF_MEMORY;
  key.release();  // the context's, freed with it
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, keepSession);
  SSL_CTX_set_info_callback(context, onHandshake);
  return CURLE_OK;
}

X509_STORE* TrustStore::Store::load(const std::string& caFile, const std::string& caPath) {
  if (tried) return store.get();
  tried = true;
  std::unique_ptr<X509_STORE, Free> made(X509_STORE_new());
  if (!made) {
    reason = "cannot make a certificate store: " + lastOpensslError();
    return nullptr;
  }
  // As libcurl sets up its own store: a trusted intermediate may end a chain.
  X509_STORE_set_flags(made.get(), X509_V_FLAG_PARTIAL_CHAIN);
  // The bundle is asked first, the directory after it, as when OpenSSL
  // loads the file whole.
  if (!caFile.empty()) {
    if (const Result<void> added = addBundleLookup(made.get(), caFile); !added) {
      reason = added.failure().error;
      return nullptr;
    }
  }
  // A directory is only registered here; certificates in it are looked up by
  // subject when a chain needs them.
  if (!caPath.empty() && X509_STORE_load_path(made.get(), caPath.c_str()) != 1) {
    reason = "error setting certificate path: " + caPath;
    ERR_clear_error();
    return nullptr;
  }
  store = std::move(made);
  return store.get();
}

}  // namespace envoi::tls
