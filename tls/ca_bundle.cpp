// The bundle's index: each certificate's elements read (their tags and
// lengths, not what they hold), its subject decoded, and the DER itself kept
// until a chain asks for it.
#include "tls/ca_bundle.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace envoi::tls {

namespace {

struct NameFree {
  void operator()(X509_NAME* p) const noexcept { X509_NAME_free(p); }
};
struct CertFree {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
struct CrlFree {
  void operator()(X509_CRL* p) const noexcept { X509_CRL_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct MethodFree {
  void operator()(X509_LOOKUP_METHOD* p) const noexcept { X509_LOOKUP_meth_free(p); }
};

struct Entry {
  std::unique_ptr<X509_NAME, NameFree> subject;
  std::vector<unsigned char> der;
  bool trusted;  // a "TRUSTED CERTIFICATE", with OpenSSL's trust settings after it
  bool added = false;
};

using Index = std::vector<Entry>;

// One element of BER at `start`: its tag, where its content lies (for an
// indefinite length, up to its end-of-contents) and where it ends.
struct Element {
  int tag = 0;
  int cls = 0;
  bool constructed = false;
  const unsigned char* start = nullptr;
  const unsigned char* content = nullptr;
  const unsigned char* contentEnd = nullptr;
  const unsigned char* end = nullptr;
};

// Deeper than a certificate goes; a deeper tree is left to OpenSSL.
constexpr int kMaxDepth = 30;

// How far readElement looks inside an element: every element below it, or
// only as far as its end needs (the elements of an indefinite length), for a
// tree already read whole.
enum class Reach { wholeTree, toItsEnd };

// Reads the element at `p` (within `limit`) and every element inside it,
// with definite or indefinite lengths, as OpenSSL's DER reading accepts
// them. False when the tree is not well-formed: a header that does not read,
// a length past its container, an end-of-contents outside an indefinite
// length, or more than kMaxDepth levels.
bool readElement(const unsigned char* p, const unsigned char* limit, int depth, Element& out,
                 Reach reach = Reach::wholeTree) {
  if (depth > kMaxDepth || p >= limit) return false;
  out.start = p;
  long length = 0;
  const int read = ASN1_get_object(&p, &length, &out.tag, &out.cls, static_cast<long>(limit - p));
  if ((read & 0x80) != 0 || (out.tag == V_ASN1_EOC && out.cls == V_ASN1_UNIVERSAL)) return false;
  out.constructed = (read & V_ASN1_CONSTRUCTED) != 0;
  out.content = p;
  const bool indefinite = (read & 0x01) != 0;  // constructed then, as ASN1_get_object checks
  const unsigned char* const end = indefinite ? limit : p + length;
  while (out.constructed && (indefinite || reach == Reach::wholeTree)) {
    if (indefinite && end - p >= 2 && p[0] == 0 && p[1] == 0) {
      out.contentEnd = p;
      out.end = p + 2;
      return true;
    }
    if (!indefinite && p == end) break;
    Element inner;
    if (!readElement(p, end, depth + 1, inner, reach)) return false;
    p = inner.end;
  }
  out.contentEnd = out.end = end;
  return true;
}

// The next element of a content already read whole: from `p`, within `end`.
bool nextElement(const unsigned char*& p, const unsigned char* end, Element& out) {
  if (!readElement(p, end, 0, out, Reach::toItsEnd)) return false;
  p = out.end;
  return true;
}

bool isSequence(const Element& element) {
  return element.constructed && element.tag == V_ASN1_SEQUENCE && element.cls == V_ASN1_UNIVERSAL;
}

// The subject of a certificate whose tree was read whole: Certificate, then
// tbsCertificate, then an optional [0] version, the serial number, the
// signature's algorithm, the issuer, the validity and the subject. nullptr
// when it does not read so.
std::unique_ptr<X509_NAME, NameFree> subjectOf(const Element& certificate) {
  const unsigned char* p = certificate.content;
  Element tbs;
  if (!isSequence(certificate) || !nextElement(p, certificate.contentEnd, tbs) || !isSequence(tbs))
    return nullptr;
  p = tbs.content;
  Element field;
  if (!nextElement(p, tbs.contentEnd, field)) return nullptr;
  const bool version = field.cls == V_ASN1_CONTEXT_SPECIFIC && field.tag == 0;
  for (int i = version ? 0 : 1; i < 5; ++i)  // to the subject, after the validity
    if (!nextElement(p, tbs.contentEnd, field)) return nullptr;
  const unsigned char* subject = field.start;
  return std::unique_ptr<X509_NAME, NameFree>(
      d2i_X509_NAME(nullptr, &subject, static_cast<long>(field.end - field.start)));
}

// The subject of a certificate block's DER, each of its elements read: the
// certificate alone, or for a "TRUSTED CERTIFICATE" followed by one more
// element (OpenSSL's trust settings). nullptr when the block is anything
// else, or its subject does not decode.
std::unique_ptr<X509_NAME, NameFree> indexedSubject(const std::vector<unsigned char>& der,
                                                    bool trusted) {
  const unsigned char* const end = der.data() + der.size();
  Element certificate;
  if (!readElement(der.data(), end, 0, certificate)) return nullptr;
  if (trusted && certificate.end != end) {
    Element aux;
    if (!readElement(certificate.end, end, 0, aux) || aux.end != end) return nullptr;
  } else if (certificate.end != end) {
    return nullptr;
  }
  return subjectOf(certificate);
}

std::unique_ptr<X509, CertFree> decode(const Entry& entry) {
  const unsigned char* p = entry.der.data();
  const long size = static_cast<long>(entry.der.size());
  return std::unique_ptr<X509, CertFree>(entry.trusted ? d2i_X509_AUX(nullptr, &p, size)
                                                       : d2i_X509(nullptr, &p, size));
}

// The lookup's answer: every certificate of the bundle with that subject goes
// into the store, and `found` borrows the store's first one, as OpenSSL's
// directory lookup hands it out (its caller takes its own reference).
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
              X509_OBJECT* found) {
  auto* index = static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr || type != X509_LU_X509) return 0;
  bool any = false;
  for (Entry& entry : *index) {
    if (entry.added || X509_NAME_cmp(entry.subject.get(), name) != 0) continue;
    entry.added = true;
    const auto cert = decode(entry);
    if (cert && X509_STORE_add_cert(store, cert.get()) == 1) any = true;
  }
  ERR_clear_error();
  if (!any) return 0;
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* kept = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type,
                                                      const_cast<X509_NAME*>(name));
  X509* cert = kept == nullptr ? nullptr : X509_OBJECT_get0_X509(kept);
  X509_STORE_unlock(store);
  if (cert == nullptr || X509_OBJECT_set1_X509(found, cert) != 1) return 0;
  X509_free(cert);  // the reference set1 took: the store keeps the certificate alive
  return 1;
}

void freeIndex(X509_LOOKUP* lookup) {
  delete static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* bundleMethod() {
  static const std::unique_ptr<X509_LOOKUP_METHOD, MethodFree> method = [] {
    std::unique_ptr<X509_LOOKUP_METHOD, MethodFree> made(
        X509_LOOKUP_meth_new("envoi CA bundle, decoded on demand"));
    if (made && (X509_LOOKUP_meth_set_get_by_subject(made.get(), bySubject) != 1 ||
                 X509_LOOKUP_meth_set_free(made.get(), freeIndex) != 1))
      made.reset();
    return made;
  }();
  return method.get();
}

// What the index takes of a bundle: its certificates, and its CRLs decoded.
struct Bundle {
  Index index;
  std::vector<std::unique_ptr<X509_CRL, CrlFree>> crls;
};

// One block as PEM_read_bio gives it, freed with it.
struct PemBlock {
  char* type = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;

  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

bool endsWith(const char* text, const char* end) {
  const std::size_t size = std::strlen(text);
  const std::size_t endSize = std::strlen(end);
  return size >= endSize && std::strcmp(text + size - endSize, end) == 0;
}

// One PEM block into `bundle`: a certificate indexed by its subject, a CRL
// decoded; other blocks are passed over, as OpenSSL's loading does. False
// for a block OpenSSL's loading is to judge: a certificate whose elements do
// not all read or whose subject does not decode, a CRL that does not decode,
// a private key (which that loading decodes too), a block with PEM headers
// (which it takes for encryption).
bool takeBlock(const PemBlock& block, Bundle& bundle) {
  if (block.header != nullptr && block.header[0] != '\0') return false;
  const bool trusted = std::strcmp(block.type, PEM_STRING_X509_TRUSTED) == 0;
  if (trusted || std::strcmp(block.type, PEM_STRING_X509) == 0 ||
      std::strcmp(block.type, PEM_STRING_X509_OLD) == 0) {
    Entry entry{nullptr, std::vector<unsigned char>(block.data, block.data + block.size), trusted};
    entry.subject = indexedSubject(entry.der, trusted);
    if (!entry.subject) return false;
    bundle.index.push_back(std::move(entry));
    return true;
  }
  if (std::strcmp(block.type, PEM_STRING_X509_CRL) == 0) {
    const unsigned char* p = block.data;
    std::unique_ptr<X509_CRL, CrlFree> crl(d2i_X509_CRL(nullptr, &p, block.size));
    if (!crl) return false;
    bundle.crls.push_back(std::move(crl));
    return true;
  }
  return !endsWith(block.type, "PRIVATE KEY");
}

// The file at `path`, block by block; nullopt when it cannot be opened, a
// block does not read as PEM, or takeBlock leaves one to OpenSSL.
std::optional<Bundle> readBundle(const std::string& path) {
  const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
  if (!file) return std::nullopt;
  Bundle bundle;
  for (;;) {
    PemBlock block;
    if (PEM_read_bio(file.get(), &block.type, &block.header, &block.data, &block.size) != 1) {
      // The end of the file reads as a block that never starts.
      const unsigned long error = ERR_peek_last_error();
      if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)
        return bundle;
      return std::nullopt;
    }
    if (!takeBlock(block, bundle)) return std::nullopt;
  }
}

// Why the file at `path` is refused.
Failure refused(const std::string& path) {
  return Failure{"error setting certificate file: " + path, ""};
}

// OpenSSL's own loading of the whole file, every certificate decoded now.
Result<void> loadWhole(X509_STORE* store, const std::string& path) {
  const bool loaded = X509_STORE_load_file(store, path.c_str()) == 1;
  ERR_clear_error();
  if (!loaded) return refused(path);
  return {};
}

}  // namespace

Result<void> addBundleLookup(X509_STORE* store, const std::string& path) {
  std::optional<Bundle> bundle = readBundle(path);
  ERR_clear_error();
  // A file the index does not take whole is OpenSSL's to judge: what it
  // reads is trusted, what it refuses fails as it would.
  if (!bundle || (bundle->index.empty() && bundle->crls.empty())) return loadWhole(store, path);
  for (const auto& crl : bundle->crls)
    if (X509_STORE_add_crl(store, crl.get()) != 1) return refused(path);
  if (bundleMethod() == nullptr) return refused(path);
  auto index = std::make_unique<Index>(std::move(bundle->index));
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, bundleMethod());
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1)
    return refused(path);
  index.release();  // the lookup's, freed with the store
  return {};
}

}  // namespace envoi::tls
