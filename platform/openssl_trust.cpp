// One X509 store per run, handed to every TLS context libcurl makes.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "platform/trust_store.hpp"

#ifdef _WIN32
#include "platform/system_verify.hpp"
#endif

namespace envoi::platform {

struct TrustStore::Store {
  struct Free {
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
  };

  // The loaded store, made at the first call; nullptr when that failed
  // (`reason` then says why), and again at every later call.
  X509_STORE* load(const std::string& caFile, const std::string& caPath, std::string& reason);

  std::unique_ptr<X509_STORE, Free> store;
  bool tried = false;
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

std::string lastOpensslError() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

TrustStore::TrustStore() : openssl_(libcurlUsesOpenssl()), store_(std::make_unique<Store>()) {}

TrustStore::~TrustStore() = default;

CURLcode TrustStore::applyTo(CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075400  // 7.84: libcurl reports its default CA locations
  if (!openssl_) return CURLE_OK;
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
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installInContext);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
  return code;
#else
  (void)handle;
  return CURLE_OK;
#endif
}

CURLcode TrustStore::installInContext(CURL* handle, void* sslContext, void* self) {
  auto* trust = static_cast<TrustStore*>(self);
  X509_STORE* store = trust->store_->load(trust->caFile_, trust->caPath_, trust->reason_);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The context takes a reference of its own; the run keeps the store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
#ifdef _WIN32
  // Windows judges the chain itself (its roots, its revocation checks); the
  // store stays empty there, as libcurl names no CA file or folder.
  return verifyWithSystem(handle, static_cast<SSL_CTX*>(sslContext));
#else
  (void)handle;
  return CURLE_OK;
#endif
}

X509_STORE* TrustStore::Store::load(const std::string& caFile, const std::string& caPath,
                                    std::string& reason) {
  if (tried) return store.get();
  tried = true;
  std::unique_ptr<X509_STORE, Free> made(X509_STORE_new());
  if (!made) {
    reason = "cannot make a certificate store: " + lastOpensslError();
    return nullptr;
  }
  // As libcurl sets up its own store: a trusted intermediate may end a chain.
  X509_STORE_set_flags(made.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (!caFile.empty() && X509_STORE_load_file(made.get(), caFile.c_str()) != 1) {
    reason = "error setting certificate file: " + caFile;
    ERR_clear_error();
    return nullptr;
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

}  // namespace envoi::platform
