// The bundle's index: each certificate's subject, read from its DER without
// decoding the rest, and the DER itself until a chain asks for it.
#include "platform/ca_bundle.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace envoi::platform {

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

// Steps over one DER element at `p` (within `end`); false when it is not a
// well-formed one of definite length.
bool skipElement(const unsigned char*& p, const unsigned char* end) {
  long length = 0;
  int tag = 0;
  int cls = 0;
  const int read = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(end - p));
  if ((read & 0x80) != 0 || (read & 0x01) != 0 || length > end - p) return false;
  p += length;
  return true;
}

// Enters the SEQUENCE at `p`: `p` then points at its first element, `end` at
// its end.
bool enterSequence(const unsigned char*& p, const unsigned char*& end) {
  long length = 0;
  int tag = 0;
  int cls = 0;
  const int read = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(end - p));
  if ((read & 0x80) != 0 || (read & 0x01) != 0 || tag != V_ASN1_SEQUENCE ||
      cls != V_ASN1_UNIVERSAL || length > end - p)
    return false;
  end = p + length;
  return true;
}

// The subject of a DER certificate: Certificate, then tbsCertificate, then
// an optional [0] version, the serial number, the signature's algorithm, the
// issuer, the validity and the subject. nullptr when it does not read so.
std::unique_ptr<X509_NAME, NameFree> subjectOf(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  const unsigned char* end = p + der.size();
  if (!enterSequence(p, end) || !enterSequence(p, end) || p == end) return nullptr;
  if (*p == (V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED | 0) && !skipElement(p, end))
    return nullptr;
  for (int field = 0; field < 4; ++field)  // serial, algorithm, issuer, validity
    if (!skipElement(p, end)) return nullptr;
  const unsigned char* subject = p;
  if (!skipElement(p, end)) return nullptr;
  return std::unique_ptr<X509_NAME, NameFree>(
      d2i_X509_NAME(nullptr, &subject, static_cast<long>(p - subject)));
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

// One PEM block of the bundle into `index` (a certificate) or `store` (a
// CRL); other blocks are passed over, as OpenSSL's loading does. False when
// it does not decode.
bool takeBlock(const char* type, const unsigned char* data, long size, Index& index,
               X509_STORE* store, int& taken) {
  const bool trusted = std::strcmp(type, PEM_STRING_X509_TRUSTED) == 0;
  if (trusted || std::strcmp(type, PEM_STRING_X509) == 0 ||
      std::strcmp(type, PEM_STRING_X509_OLD) == 0) {
    Entry entry{nullptr, std::vector<unsigned char>(data, data + size), trusted};
    entry.subject = subjectOf(entry.der);
    if (!entry.subject) return false;
    index.push_back(std::move(entry));
    ++taken;
    return true;
  }
  if (std::strcmp(type, PEM_STRING_X509_CRL) == 0) {
    const unsigned char* p = data;
    const std::unique_ptr<X509_CRL, CrlFree> crl(d2i_X509_CRL(nullptr, &p, size));
    if (!crl || X509_STORE_add_crl(store, crl.get()) != 1) return false;
    ++taken;
  }
  return true;
}

}  // namespace

bool addBundleLookup(X509_STORE* store, const std::string& path, std::string& reason) {
  reason = "error setting certificate file: " + path;
  const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
  auto index = std::make_unique<Index>();
  int taken = 0;
  bool sound = file != nullptr;
  while (sound) {
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    if (PEM_read_bio(file.get(), &type, &header, &data, &size) != 1) {
      // The end of the file reads as a block that never starts.
      const unsigned long error = ERR_peek_last_error();
      sound = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      break;
    }
    sound = takeBlock(type, data, size, *index, store, taken);
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (!sound || taken == 0 || bundleMethod() == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, bundleMethod());
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) return false;
  index.release();  // the lookup's, freed with the store
  reason.clear();
  return true;
}

}  // namespace envoi::platform
