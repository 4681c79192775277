// Fuzzes the CA bundle's index with the DER of one certificate block: any
// bytes are trusted or refused as OpenSSL's own loading of the file says,
// but for a block whose content does not decode as a certificate (which the
// index passes over where OpenSSL refuses the file); a certificate that
// decodes is found by its subject; never a crash.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tls/ca_bundle.hpp"

namespace {

struct StoreFree {
  void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); }
};
struct CertFree {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// The file the block is written to, one per process.
const std::string& bundlePath() {
  static const std::string path = "/tmp/envoi-ca-bundle-fuzz-" + std::to_string(getpid()) + ".pem";
  return path;
}

bool writeBlock(const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(bundlePath().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = PEM_write(file, PEM_STRING_X509, "", data, static_cast<long>(size)) > 0;
  return std::fclose(file) == 0 && written;
}

// Whether `store` finds a certificate for `subject`, as a chain asks for an issuer.
bool findsSubject(X509_STORE* store, const X509_NAME* subject) {
  const std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, nullptr, nullptr) != 1) return false;
  X509_OBJECT* found = X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, subject);
  X509_OBJECT_free(found);
  return found != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!writeBlock(data, size)) {
    std::remove(bundlePath().c_str());
    return 0;
  }
  const Store indexed(X509_STORE_new());
  const Store loaded(X509_STORE_new());
  const envoi::Result<void> added = envoi::tls::addBundleLookup(indexed.get(), bundlePath());
  const bool indexes = added.ok();
  const bool loads = X509_STORE_load_file(loaded.get(), bundlePath().c_str()) == 1;
  std::remove(bundlePath().c_str());
  const unsigned char* p = data;
  const std::unique_ptr<X509, CertFree> cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (loads && !indexes) __builtin_trap();          // a block OpenSSL reads is never refused
  if (indexes && !loads && cert) __builtin_trap();  // only a block that does not decode differs
  if (!indexes && added.failure().error.empty()) __builtin_trap();
  if (indexes && cert && !findsSubject(indexed.get(), X509_get_subject_name(cert.get())))
    __builtin_trap();
  return 0;
}
