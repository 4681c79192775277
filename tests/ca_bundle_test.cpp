// The CA bundle's lookup: a chain finds its issuer among the bundle's
// certificates, whichever of several with one subject signed it, and a
// bundle that does not read is refused as a whole.
#include "platform/ca_bundle.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "tests/scratch_dir.hpp"

namespace envoi::platform {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() { return Key(EVP_EC_gen("P-256")); }

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subject` (its CN) with `key`'s public half, signed by
// `issuerKey` in the name of `issuer` (itself when that is nullptr). Key
// identifiers name the keys, as a real CA's certificates do.
Cert newCert(const std::string& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  static long serial = 0;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer == nullptr ? X509_get_subject_name(cert.get())
                                                     : X509_get_subject_name(issuer));
  X509_set_pubkey(cert.get(), key);
  if (issuer == nullptr)
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  addExtension(cert.get(), issuer == nullptr ? cert.get() : issuer, NID_authority_key_identifier,
               "keyid:always");
  X509_sign(cert.get(), issuerKey, EVP_sha256());
  return cert;
}

std::string pemOf(X509* cert, bool trusted = false) {
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (trusted)
    PEM_write_bio_X509_AUX(out.get(), cert);
  else
    PEM_write_bio_X509(out.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The verdict on `leaf` against a store that holds only the bundle's lookup.
int verdict(X509_STORE* store, X509* leaf) {
  const std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  X509_STORE_CTX_init(context.get(), store, leaf, nullptr);
  return X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
}

class CaBundle : public testing::ScratchDir {
 protected:
  // Two roots with one subject and different keys, as a renewed root and its
  // predecessor may be, and a leaf that only the second one signed.
  Key oldRootKey = newKey(), rootKey = newKey(), otherKey = newKey(), leafKey = newKey();
  Cert oldRoot = newCert("Shared Root", oldRootKey.get(), nullptr, oldRootKey.get());
  Cert root = newCert("Shared Root", rootKey.get(), nullptr, rootKey.get());
  Cert other = newCert("Other Root", otherKey.get(), nullptr, otherKey.get());
  Cert leaf = newCert("mx.example.test", leafKey.get(), root.get(), rootKey.get());

  std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
};

TEST_F(CaBundle, AChainFindsItsIssuerAmongTheBundlesCertificates) {
  const struct {
    const char* name;
    std::string bundle;
    int expected;
  } cases[] = {
      {"the signer after another of its subject",
       pemOf(other.get()) + pemOf(oldRoot.get()) + pemOf(root.get()), X509_V_OK},
      {"the signer before another of its subject", pemOf(root.get()) + pemOf(oldRoot.get()),
       X509_V_OK},
      {"as a trusted certificate, among other blocks",
       "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n" +
           pemOf(root.get(), true),
       X509_V_OK},
      {"only another key of the subject", pemOf(oldRoot.get()) + pemOf(other.get()),
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"no certificate of the subject", pemOf(other.get()),
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset(X509_STORE_new());
    const std::string path = write("bundle.pem", c.bundle);
    std::string reason;
    ASSERT_TRUE(addBundleLookup(store.get(), path, reason)) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_EQ(verdict(store.get(), leaf.get()), c.expected);
    // Asked again, from the certificates the store now holds.
    EXPECT_EQ(verdict(store.get(), leaf.get()), c.expected);
    // OpenSSL's own loading of the whole file judges alike.
    const std::unique_ptr<X509_STORE, StoreFree> loaded(X509_STORE_new());
    ASSERT_EQ(X509_STORE_load_file(loaded.get(), path.c_str()), 1);
    EXPECT_EQ(verdict(loaded.get(), leaf.get()), c.expected);
  }
}

TEST_F(CaBundle, ABundleThatDoesNotReadIsRefusedWhole) {
  std::string good = pemOf(root.get());
  std::string broken = good;
  broken.replace(broken.find("MII"), 3, "!!!");  // not base64
  const struct {
    const char* name;
    std::string bundle;
  } cases[] = {
      {"empty", ""},
      {"no certificate",
       "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n"},
      {"a block that is no base64", good + broken},
      {"a block that is no certificate",
       good + "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n"},
      {"a block that never ends", good + "-----BEGIN CERTIFICATE-----\nMIIB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset(X509_STORE_new());
    const std::string path = write("bundle.pem", c.bundle);
    std::string reason;
    EXPECT_FALSE(addBundleLookup(store.get(), path, reason));
    EXPECT_EQ(reason, "error setting certificate file: " + path);
    // As OpenSSL's own loading refuses it.
    EXPECT_NE(X509_STORE_load_file(store.get(), path.c_str()), 1);
  }
  std::string reason;
  EXPECT_FALSE(addBundleLookup(store.get(), dir_ + "/missing.pem", reason));
  EXPECT_EQ(reason, "error setting certificate file: " + dir_ + "/missing.pem");
}

}  // namespace
}  // namespace envoi::platform
