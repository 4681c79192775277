// The CA bundle's lookup: a chain finds its issuer among the bundle's
// certificates, whichever of several with one subject signed it, and each
// bundle is trusted or refused as OpenSSL's own loading of the file says
// (but for the one difference ca_bundle.hpp states).
#include "tls/ca_bundle.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/scratch_dir.hpp"

namespace envoi::tls {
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

std::string derOf(X509* cert) {
  std::string der(static_cast<std::size_t>(i2d_X509(cert, nullptr)), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &out);
  return der;
}

std::string pemOfDer(const std::string& der, const char* header = "") {
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  PEM_write_bio(out.get(), PEM_STRING_X509, header,
                reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string keyPem(EVP_PKEY* key) {
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The size of the header of the DER element at `at`, and of its content.
std::pair<std::size_t, std::size_t> tlvAt(const std::string& der, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der.at(i)); };
  std::size_t length = byte(at + 1);
  std::size_t header = 2;
  if ((length & 0x80) != 0) {
    const std::size_t count = length & 0x7f;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | byte(at + 2 + i);
    header += count;
  }
  return {header, length};
}

// The elements inside the DER element `element`.
std::vector<std::string> childrenOf(const std::string& element) {
  const auto [header, length] = tlvAt(element, 0);
  std::vector<std::string> children;
  for (std::size_t at = header; at < header + length;) {
    const auto [innerHeader, innerLength] = tlvAt(element, at);
    children.push_back(element.substr(at, innerHeader + innerLength));
    at += innerHeader + innerLength;
  }
  return children;
}

// A SEQUENCE of `children` with an indefinite length, as BER allows.
std::string indefiniteSequence(const std::vector<std::string>& children) {
  std::string out = "\x30\x80";
  for (const std::string& child : children) out += child;
  return out + std::string(2, '\0');
}

// `cert` in BER: the certificate, its tbsCertificate and its subject each
// of indefinite length.
std::string berOf(X509* cert) {
  std::vector<std::string> outer = childrenOf(derOf(cert));  // tbs, algorithm, signature
  std::vector<std::string> tbs = childrenOf(outer[0]);  // version, serial, ..., subject (5), ...
  tbs[5] = indefiniteSequence(childrenOf(tbs[5]));
  outer[0] = indefiniteSequence(tbs);
  return indefiniteSequence(outer);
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

  // The root's DER with its signature's length running past the certificate's
  // end: the subject reads, the rest does not.
  std::string signaturePastTheEnd() const {
    std::string der = derOf(root.get());
    der[der.size() - childrenOf(der)[2].size() + 1] = '\x7f';
    return der;
  }

  // Another root whose serial number is an OCTET STRING: every element
  // reads, the subject too, but it is no certificate.
  std::string serialOfTheWrongType() const {
    std::string der = derOf(other.get());
    const std::string tbs = childrenOf(der)[0];
    der[tlvAt(der, 0).first + tlvAt(tbs, 0).first + childrenOf(tbs)[0].size()] = '\x04';
    return der;
  }

  std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
};

constexpr int kNoIssuer = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
constexpr int kRefused = -1;  // the bundle is refused whole

TEST_F(CaBundle, EachBundleIsJudgedAsOpensslsOwnLoadingJudgesIt) {
  std::string broken = pemOf(root.get());
  broken.replace(broken.find("MII"), 3, "!!!");  // not base64
  const std::string request =
      "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n";
  const struct {
    const char* name;
    std::optional<std::string> bundle;  // none: no file
    int expected;                       // the leaf's verdict, or kRefused
    bool whole;                         // loaded by OpenSSL itself, not served by the index
    bool differs;                       // OpenSSL refuses the file: the one stated difference
  } cases[] = {
      {"the signer after another of its subject",
       pemOf(other.get()) + pemOf(oldRoot.get()) + pemOf(root.get()), X509_V_OK, false, false},
      {"the signer before another of its subject", pemOf(root.get()) + pemOf(oldRoot.get()),
       X509_V_OK, false, false},
      {"as a trusted certificate, among other blocks", request + pemOf(root.get(), true), X509_V_OK,
       false, false},
      {"only another key of the subject", pemOf(oldRoot.get()) + pemOf(other.get()), kNoIssuer,
       false, false},
      {"no certificate of the subject", pemOf(other.get()), kNoIssuer, false, false},
      {"the signer in BER, of indefinite lengths", pemOf(other.get()) + pemOfDer(berOf(root.get())),
       X509_V_OK, false, false},
      // Blocks the index leaves to OpenSSL, which reads them.
      {"the signer with bytes after its end", pemOfDer(derOf(root.get()) + std::string(2, '\0')),
       X509_V_OK, true, false},
      {"the signer beside a private key", keyPem(otherKey.get()) + pemOf(root.get()), X509_V_OK,
       true, false},
      {"no bundle", std::nullopt, kRefused, false, false},
      {"empty", "", kRefused, false, false},
      {"no certificate", request, kRefused, false, false},
      {"a block that is no base64", pemOf(root.get()) + broken, kRefused, false, false},
      {"a block that is no certificate",
       pemOf(root.get()) + "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n",
       kRefused, false, false},
      {"a block that never ends", pemOf(root.get()) + "-----BEGIN CERTIFICATE-----\nMIIB\n",
       kRefused, false, false},
      {"a block whose subject reads and whose signature runs past its end",
       pemOf(other.get()) + pemOfDer(signaturePastTheEnd()), kRefused, false, false},
      {"a block with a PEM header", pemOfDer(derOf(root.get()), "Comment: the root\n"), kRefused,
       false, false},
      {"a private key that does not decode",
       pemOf(root.get()) +
           "-----BEGIN EC PRIVATE KEY-----\nMAMCAQA=\n-----END EC PRIVATE KEY-----\n",
       kRefused, false, false},
      // Every element reads and the subject decodes: passed over when asked for.
      {"a block that does not decode as a certificate",
       pemOfDer(serialOfTheWrongType()) + pemOf(root.get()), X509_V_OK, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset(X509_STORE_new());
    const std::string path = c.bundle ? write("bundle.pem", *c.bundle) : dir_ + "/missing.pem";
    const Result<void> added = addBundleLookup(store.get(), path);
    const bool loads = added.ok();
    EXPECT_EQ(loads, c.expected != kRefused) << (loads ? "" : added.failure().error);
    if (!loads) {
      EXPECT_EQ(added.failure().error, "error setting certificate file: " + path);
    }
    if (loads) {
      // The index decodes nothing before a chain asks.
      EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())) > 0, c.whole);
      EXPECT_EQ(verdict(store.get(), leaf.get()), c.expected);
      // Asked again, from the certificates the store now holds.
      EXPECT_EQ(verdict(store.get(), leaf.get()), c.expected);
    }
    // OpenSSL's own loading of the whole file.
    const std::unique_ptr<X509_STORE, StoreFree> loaded(X509_STORE_new());
    const bool opensslLoads = X509_STORE_load_file(loaded.get(), path.c_str()) == 1;
    EXPECT_EQ(opensslLoads, c.differs ? false : loads);
    if (opensslLoads) {
      EXPECT_EQ(verdict(loaded.get(), leaf.get()), c.expected);
    }
  }
}

}  // namespace
}  // namespace envoi::tls
