// OpenSSL's DANE check on a TLS context libcurl made: the records set up on
// each connection at its handshake's start, the verdict kept as it goes.
#include "tls/dane_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "base/failure.hpp"

namespace envoi::tls {

namespace {

// What a DANE context's callbacks need: the records, and where the verdict
// goes. It goes with the context.
struct DaneKey {
  const DaneCheck* dane;
  CertificateVerdict* verdict;
};

void freeDaneKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<DaneKey*>(key);
}

int daneKeyIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDaneKey);
  return index;
}

const DaneKey* daneKeyOf(const SSL* ssl) {
  const SSL_CTX* context = SSL_get_SSL_CTX(ssl);
  if (context == nullptr || daneKeyIndex() < 0) return nullptr;
  return static_cast<const DaneKey*>(SSL_CTX_get_ex_data(context, daneKeyIndex()));
}

Failure opensslFailure() {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return Failure{text, ""};
}

// A name OpenSSL can take whole: not empty, no NUL inside.
bool usableName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// A TLSA field's value with its mnemonic, as "SPKI(1)".
std::string named(const char* const (&names)[4], std::uint8_t value) {
  const char* name = value < 4 && names[value] != nullptr ? names[value] : "unknown";
  return std::string(name) + "(" + std::to_string(value) + ")";
}

// The record that authenticated the connection and the depth of the
// certificate it matched; empty when none did.
std::string matchOf(SSL* ssl) {
  static const char* const usages[4] = {"PKIX-TA", "PKIX-EE", "DANE-TA", "DANE-EE"};
  static const char* const selectors[4] = {"Cert", "SPKI", nullptr, nullptr};
  static const char* const matchings[4] = {"Full", "SHA2-256", "SHA2-512", nullptr};
  std::uint8_t usage = 0;
  std::uint8_t selector = 0;
  std::uint8_t matching = 0;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  const int depth = SSL_get0_dane_tlsa(ssl, &usage, &selector, &matching, &data, &size);
  if (depth < 0) return {};
  return named(usages, usage) + " " + named(selectors, selector) + " " +
         named(matchings, matching) + " at depth " + std::to_string(depth);
}

// The connection's names and records, before its hello is made.
Result<void> setUpRecords(SSL* ssl, const DaneCheck& dane) {
  if (dane.bases.empty()) return Failure{"no TLSA base domain", ""};
  for (const std::string& base : dane.bases)
    if (!usableName(base)) return Failure{"a TLSA base domain OpenSSL cannot take", ""};
  // The first base is OpenSSL's primary name and the one sent as SNI: libcurl
  // already named the dialled host there, which SSL_dane_enable leaves.
  const char* first = dane.bases.front().c_str();
  if (SSL_dane_enable(ssl, first) <= 0 || SSL_set_tlsext_host_name(ssl, first) != 1)
    return opensslFailure();
  // Every further base is a name a DANE-TA chain's certificate may carry.
  for (std::size_t i = 1; i < dane.bases.size(); ++i)
    if (SSL_add1_host(ssl, dane.bases[i].c_str()) != 1) return opensslFailure();
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // A DANE-EE record names the key itself, whatever names its certificate has.
  SSL_dane_set_flags(ssl, DANE_FLAG_NO_DANE_EE_NAMECHECKS);
  int added = 0;
  for (const TlsaRecord& record : dane.records) {
    // A PKIX usage is never added: it would let a path to some trusted root
    // authenticate the server.
    if (!record.usable()) continue;
    const int done = SSL_dane_tlsa_add(ssl, record.usage, record.selector, record.matching,
                                       reinterpret_cast<const unsigned char*>(record.data.data()),
                                       record.data.size());
    if (done < 0) return opensslFailure();
    if (done > 0) ++added;
  }
  if (added == 0) return Failure{"no usable TLSA record", ""};
  return {};
}

// Where the records could not be set up: whatever certificate the server
// sends is refused, so that the handshake ends.
int refuseTheServer(int, X509_STORE_CTX* context) {
  X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// OpenSSL's verdict, unchanged: a failure ends the handshake, so it is
// recorded here, before libcurl reports it.
int recordFailure(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return ok;
  const auto* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const DaneKey* key = ssl == nullptr ? nullptr : daneKeyOf(ssl);
  if (key == nullptr) return ok;
  key->verdict->verified = false;
  key->verdict->daneMatch.clear();
  try {
    key->verdict->reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  } catch (const std::bad_alloc&) {
    key->verdict->reason.clear();
  }
  return ok;
}

// A new connection's verdict starts empty; the records are set up, or the
// handshake is made to fail.
void startHandshake(SSL* ssl, const DaneKey& key) {
  CertificateVerdict& verdict = *key.verdict;
  verdict = CertificateVerdict{};
  verdict.dane = true;
  try {
    const Result<void> set = setUpRecords(ssl, *key.dane);
    if (set) return;
    verdict.reason = "TLSA records not set up: " + set.failure().error;
  } catch (const std::bad_alloc&) {
    verdict.reason.clear();
  }
  ERR_clear_error();
  SSL_set_verify(ssl, SSL_VERIFY_PEER, refuseTheServer);
}

// A handshake's end (also after a message that follows it, as TLS 1.3's
// tickets): verified when a record matched.
void finishHandshake(SSL* ssl, CertificateVerdict& verdict) {
  verdict.handshake = true;
  X509* matchedCertificate = nullptr;
  EVP_PKEY* matchedKey = nullptr;
  const long result = SSL_get_verify_result(ssl);
  verdict.verified =
      result == X509_V_OK && SSL_get0_dane_authority(ssl, &matchedCertificate, &matchedKey) >= 0;
  try {
    verdict.daneMatch = verdict.verified ? matchOf(ssl) : std::string();
    if (verdict.verified)
      verdict.reason.clear();
    else if (result != X509_V_OK)
      verdict.reason = X509_verify_cert_error_string(result);
    else if (verdict.reason.empty())
      verdict.reason = "no TLSA record matched";
  } catch (const std::bad_alloc&) {
    verdict.daneMatch.clear();
  }
}

// The records go on the connection at its handshake's start: the context
// callback runs before libcurl makes the connection's SSL object, so this is
// the first moment there is one, and the hello is not made yet.
void onHandshake(const SSL* constSsl, int where, int) {
  const DaneKey* key = daneKeyOf(constSsl);
  if (key == nullptr) return;
  // OpenSSL's getters and setters take the connection as it is kept.
  SSL* ssl = const_cast<SSL*>(constSsl);
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && SSL_in_before(ssl)) startHandshake(ssl, *key);
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) finishHandshake(ssl, *key->verdict);
}

CURLcode notSetUp(CertificateVerdict& verdict, CURLcode code) {
  try {
    verdict.reason = "TLSA records not set up: " + opensslFailure().error;
  } catch (const std::bad_alloc&) {
    verdict.reason.clear();
  }
  return code;
}

}  // namespace

CURLcode installDane(SSL_CTX* context, const DaneCheck& dane, CertificateVerdict& verdict) {
  verdict = CertificateVerdict{};
  verdict.dane = true;
  // The records alone decide: an empty store of the context's own, so that
  // no authority the run trusts stands in for a DANE-TA issuer the server's
  // chain lacks, nor a PKIX path for a record.
  X509_STORE* empty = X509_STORE_new();
  if (empty == nullptr) return notSetUp(verdict, CURLE_OUT_OF_MEMORY);
  SSL_CTX_set_cert_store(context, empty);  // the context's now
  if (SSL_CTX_dane_enable(context) <= 0) return notSetUp(verdict, CURLE_SSL_CONNECT_ERROR);
  if (daneKeyIndex() < 0) return notSetUp(verdict, CURLE_OUT_OF_MEMORY);
  auto key = std::make_unique<DaneKey>(DaneKey{&dane, &verdict});
  if (SSL_CTX_set_ex_data(context, daneKeyIndex(), key.get()) != 1)
    return notSetUp(verdict, CURLE_OUT_OF_MEMORY);
  key.release();  // the context's, freed with it
  // OpenSSL's own chain check, where its DANE check runs: no system chain
  // engine in its place. The peer is checked whatever the handle says.
  SSL_CTX_set_cert_verify_callback(context, nullptr, nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, recordFailure);
  // A resumed session skips the records: none is offered, none kept.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_sess_set_new_cb(context, nullptr);
  SSL_CTX_set_info_callback(context, onHandshake);
  return CURLE_OK;
}

}  // namespace envoi::tls
