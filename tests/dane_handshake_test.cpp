// TLS handshakes checked by TLSA records against a real OpenSSL server on
// loopback, run in a thread of the test: a libcurl handle set up by the
// trust store does the handshake alone (CURLOPT_CONNECT_ONLY), as a DANE
// connection's plan sets libcurl's checks (the peer checked, the name not).
// Where the test can show it one (root, Linux), the run's store trusts the
// test authority, so that a record check the store could help would pass.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tlsa_record.hpp"
#include "delivery/curl/curl_handles.hpp"
#include "tests/scratch_dir.hpp"
#include "tls/trust_store.hpp"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace envoi::tls {
namespace {

struct Free {
  void operator()(X509* p) const noexcept { X509_free(p); }
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
  void operator()(SSL* p) const noexcept { SSL_free(p); }
  void operator()(BIO_ADDRINFO* p) const noexcept { BIO_ADDRINFO_free(p); }
  void operator()(BIO_ADDR* p) const noexcept { BIO_ADDR_free(p); }
  void operator()(BIO* p) const noexcept { BIO_free(p); }
  void operator()(char* p) const noexcept { OPENSSL_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The name dialled, and where the records were found: a CNAME's target
// first, the exchanger's own name after it.
constexpr const char* kDialled = "mx.example.test";
const std::vector<std::string> kBases = {"mx.hosting.test", kDialled};
// What OpenSSL's socket calls return for no socket, on every system.
constexpr int kNoSocket = -1;

struct Identity {
  Owned<EVP_PKEY> key;
  Owned<X509> certificate;
};

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate of a new P-256 key for `name`, issued by `issuer` (itself
// when none), with the extensions an authority or a server has.
Identity makeIdentity(const std::string& name, const Identity* issuer) {
  Identity made{Owned<EVP_PKEY>(EVP_EC_gen("P-256")), Owned<X509>(X509_new())};
  X509* certificate = made.certificate.get();
  X509* signer = issuer == nullptr ? certificate : issuer->certificate.get();
  static long serial = 1;
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, made.key.get());
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate, signer, NID_subject_alt_name, ("DNS:" + name).c_str());
    addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
  }
  EVP_PKEY* signingKey = issuer == nullptr ? made.key.get() : issuer->key.get();
  EXPECT_GT(X509_sign(certificate, signingKey, EVP_sha256()), 0);
  return made;
}

std::string pemOf(X509* certificate) {
  const Owned<BIO> out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A TLSA record for `certificate`, its data made as the zone's owner would.
TlsaRecord recordOf(std::uint8_t usage, std::uint8_t selector, std::uint8_t matching,
                    X509* certificate) {
  unsigned char* der = nullptr;
  const int size =
      selector == 0 ? i2d_X509(certificate, &der) : i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
  std::string selected(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  TlsaRecord record{usage, selector, matching, selected};
  if (matching == 0) return record;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(selected.data(), selected.size(), digest, &length,
             matching == 1 ? EVP_sha256() : EVP_sha512(), nullptr);
  record.data.assign(reinterpret_cast<const char*>(digest), length);
  return record;
}

// What the server saw of one connection.
struct Served {
  bool handshake = false;
  bool resumed = false;
  std::string sni;
};

// A TLS server on a loopback port of its own, in a thread: it serves one
// connection for each of its identities in turn (the certificate, with
// whatever chain is given), from one context, so that its session cache and
// ticket keys stay the same across them. After a handshake it writes a line
// (TLS 1.3 sends its tickets before it) and waits for the client to close.
// Every wait ends within a deadline, so that a client that never comes
// cannot hold the test.
class TlsPeer {
 public:
  struct Serve {
    const Identity* identity;
    std::vector<X509*> chain;  // sent after its certificate
  };

  TlsPeer(int version, std::vector<Serve> serves) : serves_(std::move(serves)) {
    context_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(context_.get(), version);
    SSL_CTX_set_max_proto_version(context_.get(), version);
    BIO_ADDRINFO* found = nullptr;
    if (BIO_lookup_ex("127.0.0.1", "0", BIO_LOOKUP_SERVER, AF_INET, SOCK_STREAM, 0, &found) != 1)
      return;
    const Owned<BIO_ADDRINFO> address(found);
    listener_ = BIO_socket(AF_INET, SOCK_STREAM, 0, 0);
    if (listener_ == kNoSocket ||
        BIO_listen(listener_, BIO_ADDRINFO_address(found), BIO_SOCK_NONBLOCK) != 1)
      return;
    const Owned<BIO_ADDR> bound(BIO_ADDR_new());
    BIO_sock_info_u info{};
    info.addr = bound.get();
    if (BIO_sock_info(listener_, BIO_SOCK_INFO_ADDRESS, &info) != 1) return;
    const Owned<char> port(BIO_ADDR_service_string(bound.get(), 1));
    port_ = port.get();
    thread_ = std::thread([this] { run(); });
  }
  ~TlsPeer() { finish(); }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  const std::string& port() const { return port_; }
  // What it served, once every connection ended.
  const std::vector<Served>& finish() {
    if (thread_.joinable()) thread_.join();
    if (listener_ != kNoSocket) BIO_closesocket(listener_);
    listener_ = kNoSocket;
    return served_;
  }

 private:
  // Drives `step` on the non-blocking socket until it is done, fails, or the
  // deadline passes.
  static bool drive(SSL* ssl, int socket, std::time_t deadline, const std::function<int()>& step) {
    for (;;) {
      const int done = step();
      if (done > 0) return true;
      const int error = SSL_get_error(ssl, done);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
      if (BIO_socket_wait(socket, error == SSL_ERROR_WANT_READ, deadline) != 1) return false;
    }
  }

  void run() {
    for (const Serve& serve : serves_) {
      const std::time_t deadline = std::time(nullptr) + 20;
      if (BIO_socket_wait(listener_, 1, deadline) != 1) return;
      const int socket = BIO_accept_ex(listener_, nullptr, BIO_SOCK_NONBLOCK);
      if (socket == kNoSocket) return;
      served_.push_back(serveOne(socket, serve, deadline));
      BIO_closesocket(socket);
      ERR_clear_error();
    }
  }

  Served serveOne(int socket, const Serve& serve, std::time_t deadline) {
    Served served;
    const Owned<SSL> ssl(SSL_new(context_.get()));
    SSL* s = ssl.get();
    SSL_use_certificate(s, serve.identity->certificate.get());
    SSL_use_PrivateKey(s, serve.identity->key.get());
    for (X509* issuer : serve.chain) SSL_add1_chain_cert(s, issuer);
    SSL_set_fd(s, socket);
    if (!drive(s, socket, deadline, [s] { return SSL_accept(s); })) return served;
    served.handshake = true;
    served.resumed = SSL_session_reused(s) == 1;
    const char* sni = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
    served.sni = sni == nullptr ? "" : sni;
    drive(s, socket, deadline, [s] { return SSL_write(s, "ready\n", 6); });
    char buffer[64];
    while (
        drive(s, socket, deadline, [s, &buffer] { return SSL_read(s, buffer, sizeof buffer); })) {
    }
    // Shut down cleanly, or OpenSSL drops the session from the server's cache.
    SSL_shutdown(s);
    return served;
  }

  std::vector<Serve> serves_;
  Owned<SSL_CTX> context_;
  int listener_ = kNoSocket;
  std::string port_;
  std::thread thread_;
  std::vector<Served> served_;
};

// What one handshake by libcurl showed.
struct Shook {
  CURLcode code = CURLE_OK;
  CertificateVerdict verdict;
  std::string detail;  // libcurl's words for a failure
};

class DaneHandshake : public testing::ScratchDir {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    authority_ = new Identity(makeIdentity("Test Authority", nullptr));
    unrelated_ = new Identity(makeIdentity("unrelated.example.org", authority_));
    named_ = new Identity(makeIdentity(kDialled, authority_));
    renewed_ = new Identity(makeIdentity(kDialled, authority_));
  }
  static void TearDownTestSuite() {
    delete authority_;
    delete unrelated_;
    delete named_;
    delete renewed_;
    curl_global_cleanup();
  }

  // Runs `cases` where the run's store trusts the test authority: in a child
  // process whose own mount namespace shows the authority as libcurl's CA
  // bundle (root, on Linux), so that nothing outside it sees the change; its
  // failures are reported as it goes, and fail the test. Where that cannot
  // be, the cases run in this process, storeTrusts() false.
  void trustingTheAuthority(const std::function<void()>& cases) {
#ifdef __linux__
    const std::string bundle = defaultBundle();
    if (geteuid() == 0 && !bundle.empty() && access(bundle.c_str(), R_OK) == 0) {
      const std::string ours = write("bundle.pem", pemOf(authority_->certificate.get()));
      std::fflush(stdout);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        alarm(120);  // a guard: the cases end well before it
        const bool shown = unshare(CLONE_NEWNS) == 0 &&
                           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           mount(ours.c_str(), bundle.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (shown) {
          storeTrusts_ = true;
          cases();
        }
        std::fflush(stdout);
        _exit(!shown ? 2 : ::testing::Test::HasFailure() ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
      // 2: no mount namespace could show the authority; the cases run here.
      if (WEXITSTATUS(status) != 2) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "cases failed in the child (above)";
        return;
      }
    }
#endif
    cases();
  }
  static bool storeTrusts() { return storeTrusts_; }

  // One handshake with the peer, as `checking` checks it: libcurl's peer
  // check on, its host check where the run's store judges (not where the
  // records decide what names count).
  static Shook shake(TrustStore& trust, TrustStore::Checking& checking, const TlsPeer& peer,
                     bool byRecords) {
    Shook shook;
    const delivery::CurlEasy handle(curl_easy_init());
    CURL* h = handle.get();
    const std::string url = std::string("https://") + kDialled + ":" + peer.port() + "/";
    delivery::CurlSlist pinned;
    EXPECT_TRUE(
        delivery::appendLine(pinned, std::string(kDialled) + ":" + peer.port() + ":127.0.0.1"));
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, byRecords ? 0L : 2L);
    EXPECT_TRUE(trust.applyTo(h, checking));
    shook.code = curl_easy_perform(h);
    shook.detail = detail;
    // The server's line: TLS 1.3's tickets come before it.
    if (shook.code == CURLE_OK) {
      EXPECT_EQ(readLine(h), "ready\n");
    }
    shook.verdict = checking.verdict();
    return shook;
  }

  static std::string readLine(CURL* handle) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char buffer[64];
      std::size_t got = 0;
      const CURLcode code = curl_easy_recv(handle, buffer, sizeof buffer, &got);
      if (code == CURLE_AGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (code != CURLE_OK || got == 0) break;
      line.append(buffer, got);
    }
    return line;
  }

  // The CA bundle libcurl names by default, which the run's store loads.
  static std::string defaultBundle() {
    const delivery::CurlEasy handle(curl_easy_init());
    char* path = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr)
      return {};
    return path;
  }

  static Identity* authority_;
  static Identity* unrelated_;
  static Identity* named_;
  static Identity* renewed_;
  static bool storeTrusts_;
};

Identity* DaneHandshake::authority_ = nullptr;
Identity* DaneHandshake::unrelated_ = nullptr;
Identity* DaneHandshake::named_ = nullptr;
Identity* DaneHandshake::renewed_ = nullptr;
bool DaneHandshake::storeTrusts_ = false;

// One handshake's case: what the server sends, the records it is checked
// by, and the verdict.
struct RecordCase {
  const char* name;
  const Identity* served;
  bool sendsIssuer;  // the issuing authority's certificate after the server's own
  std::vector<TlsaRecord> records;
  const char* matched;  // what matched; nullptr: the handshake fails
  const char* reason;   // why it failed
  std::vector<std::string> bases = kBases;
};

TEST_F(DaneHandshake, RecordsAloneAuthenticateTheServer) {
  X509* issuer = authority_->certificate.get();
  X509* own = unrelated_->certificate.get();
  const TlsaRecord eeKey = recordOf(3, 1, 1, own);
  const TlsaRecord taIssuer = recordOf(2, 0, 1, issuer);
  TlsaRecord cutShort = eeKey;
  cutShort.data.pop_back();
  const char* eeKeyMatched = "DANE-EE(3) SPKI(1) SHA2-256(1) at depth 0";
  const char* noMatch = "no matching DANE TLSA records";
  const RecordCase cases[] = {
      {"DANE-EE, a certificate for another name", unrelated_, false, {eeKey}, eeKeyMatched, ""},
      {"DANE-EE, the whole certificate",
       unrelated_,
       false,
       {recordOf(3, 0, 1, own)},
       "DANE-EE(3) Cert(0) SHA2-256(1) at depth 0",
       ""},
      {"DANE-EE, the key's SHA2-512",
       unrelated_,
       false,
       {recordOf(3, 1, 2, own)},
       "DANE-EE(3) SPKI(1) SHA2-512(2) at depth 0",
       ""},
      {"DANE-EE of another key",
       unrelated_,
       false,
       {recordOf(3, 1, 1, renewed_->certificate.get())},
       nullptr,
       noMatch},
      {"a match beside records no sender may use",
       unrelated_,
       true,
       {recordOf(1, 1, 1, own), cutShort, recordOf(0, 0, 1, issuer), eeKey},
       eeKeyMatched,
       ""},
      // The run's store trusts the issuer: a PKIX path would pass.
      {"PKIX usages only",
       unrelated_,
       true,
       {recordOf(1, 1, 1, own), recordOf(0, 0, 1, issuer)},
       nullptr,
       "TLSA records not set up: no usable TLSA record"},
      {"DANE-TA, the issuer in the chain, the certificate for the second base",
       named_,
       true,
       {taIssuer},
       "DANE-TA(2) Cert(0) SHA2-256(1) at depth 1",
       ""},
      // Though the run's store trusts the issuer.
      {"DANE-TA, the server's certificate alone", named_, false, {taIssuer}, nullptr, noMatch},
      {"DANE-TA, a certificate for neither base",
       unrelated_,
       true,
       {taIssuer},
       nullptr,
       "hostname mismatch"},
      {"a base OpenSSL cannot take",
       unrelated_,
       false,
       {eeKey},
       nullptr,
       "TLSA records not set up: a TLSA base domain OpenSSL cannot take",
       {""}},
  };
  trustingTheAuthority([&] {
    if (storeTrusts()) {
      // The run's store would authenticate the server without its issuer.
      TlsPeer peer(TLS1_3_VERSION, {{named_, {}}});
      TrustStore trust;
      TrustStore::Checking byStore(TrustStore::Check::enforce);
      const Shook shook = shake(trust, byStore, peer, false);
      EXPECT_EQ(shook.code, CURLE_OK) << shook.detail;
    }
    for (const RecordCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<X509*> chain;
      if (c.sendsIssuer) chain.push_back(issuer);
      TlsPeer peer(TLS1_3_VERSION, {{c.served, chain}});
      TrustStore trust;
      TrustStore::Checking checking(DaneCheck{c.bases, c.records});
      const Shook shook = shake(trust, checking, peer, true);
      const std::vector<Served> served = peer.finish();
      EXPECT_EQ(shook.code, c.matched ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION) << shook.detail;
      EXPECT_TRUE(shook.verdict.dane);
      EXPECT_EQ(shook.verdict.handshake, c.matched != nullptr);
      EXPECT_EQ(shook.verdict.verified, c.matched != nullptr);
      EXPECT_EQ(shook.verdict.daneMatch, c.matched ? c.matched : "");
      EXPECT_EQ(shook.verdict.reason, c.reason);
      ASSERT_EQ(served.size(), 1u);
      EXPECT_EQ(served[0].handshake, c.matched != nullptr);
      // The name sent is where the records were found first.
      if (c.matched) {
        EXPECT_EQ(served[0].sni, kBases[0]);
      }
    }
  });
}

// The server swaps its certificate for one the records do not name but
// keeps its session cache and ticket keys: a resumed session would skip the
// records, so none is offered to a connection they check, or kept from one.
TEST_F(DaneHandshake, NoSessionLetsASwappedCertificateThrough) {
  enum class By { store, records };
  const struct {
    const char* name;
    By first;
    By second;
    bool passes;
    bool resumed;
  } cases[] = {
      {"the store's handshakes resume (the server keeps its sessions)", By::store, By::store, true,
       true},
      {"records after records", By::records, By::records, false, false},
      {"records after the store's verified handshake", By::store, By::records, false, false},
      {"the store after records: nothing was kept", By::records, By::store, true, false},
  };
  const TlsaRecord record = recordOf(3, 1, 1, named_->certificate.get());
  const auto checkingBy = [&](By by) {
    return by == By::store ? TrustStore::Checking(TrustStore::Check::enforce)
                           : TrustStore::Checking(DaneCheck{kBases, {record}});
  };
  trustingTheAuthority([&] {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3"));
        if (!storeTrusts() && (c.first == By::store || c.second == By::store)) continue;
        TlsPeer peer(version, {{named_, {}}, {renewed_, {}}});
        TrustStore trust;
        TrustStore::Checking first = checkingBy(c.first);
        const Shook before = shake(trust, first, peer, c.first == By::records);
        ASSERT_EQ(before.code, CURLE_OK) << before.detail;
        TrustStore::Checking second = checkingBy(c.second);
        const Shook shook = shake(trust, second, peer, c.second == By::records);
        const std::vector<Served> served = peer.finish();
        EXPECT_EQ(shook.code, c.passes ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION);
        ASSERT_EQ(served.size(), 2u);
        EXPECT_EQ(served[1].handshake, c.passes);
        EXPECT_EQ(served[1].resumed, c.resumed);
        if (c.second == By::records && !c.passes) {
          EXPECT_EQ(shook.verdict.reason, "no matching DANE TLSA records");
        }
      }
    }
  });
}

}  // namespace
}  // namespace envoi::tls
