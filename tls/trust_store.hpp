// The certificate authorities a run trusts, set up once for all its TLS
// connections instead of once per connection, through the TLS context libcurl
// makes with OpenSSL for each (openssl_trust.cpp). On Linux that is one
// OpenSSL store, loaded once; on Windows the system's chain engine gives each
// handshake its verdict (tls/system_check.hpp), and the store stays empty.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <memory>
#include <string>
#include <utility>

#include "base/failure.hpp"
#include "tls/certificate_verdict.hpp"
#include "tls/dane_check.hpp"

namespace envoi::tls {

struct DialledServer;

class TrustStore {
 public:
  TrustStore();
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes the TLS handshakes of `handle` verify against this store. The store
  // holds what libcurl would trust by default (its CA bundle file and its
  // hashed CA directory, as it reports them: none on Windows, where it stays
  // empty), is loaded at the first handshake that needs it and serves every
  // later one. Where the system has a chain engine (Windows), it judges the
  // chain and a dialled name during the handshake instead, and tls/
  // system_check matches a dialled address itself. Peer and host-name
  // verification stay on in libcurl (it must check the name itself: a
  // mismatch found during the handshake is left to it). Each handshake that verified the server,
  // its chain and the name dialled, keeps its TLS session for the run, and the next connection to
  // that server ("name:port") offers it, whether TLS starts at once or with
  // STARTTLS: a run of many recipients through one server pays one full
  // handshake, and the checks of the certificate and the name stay as strict
  // as on it. A store that does not load fails the handshake
  // (CURLE_SSL_CACERT_BADFILE; loaded() says why). When libcurl does not use
  // OpenSSL, the handle keeps its defaults. A failure, with libcurl's text
  // for its code, when a libcurl call to set the handle up failed.
  //
  // With `Check::record`, for a handle whose libcurl checks are off
  // (TLS tried, where a refusal would only send in the clear): the handshake
  // goes on whatever the verdict, which the connection records (the chain
  // against this store, and the dialled name) and which decides alone whether
  // its session is kept; a store that does not load leaves the verdict no,
  // with its reason. A session from a verified handshake serves either.
  //
  // With `Check::dane` (a Checking made from a DaneCheck), the server's TLSA
  // records alone authenticate it, by OpenSSL's own DANE check: the context
  // gets an empty store of its own (neither this store nor a system's chain
  // engine has a say, so a DANE-TA issuer must come in the server's chain),
  // the first base is the name sent as SNI and every base a name a DANE-TA
  // chain's certificate may carry, and a DANE-EE certificate's names are not
  // checked. The handle must keep libcurl's peer check on and its host check
  // off (libcurl would refuse a DANE-EE certificate for another name). No
  // session is offered to such a connection or kept from it: a resumed
  // session would skip the records. Records that cannot be set up fail the
  // handshake. The verdict says what matched, or why nothing did, also when
  // the check failed the handshake; it is the connection's own, from its
  // start. The store need not load for it.
  enum class Check { enforce, record, dane };

  // How one handle's handshakes are checked, and the verdict of its last
  // completed one: the caller's, kept while the handle's connections last.
  class Checking {
   public:
    explicit Checking(Check check) noexcept : check_(check) {}
    // Checked by `dane`'s records (Check::dane).
    explicit Checking(DaneCheck dane) noexcept : check_(Check::dane), dane_(std::move(dane)) {}
    const CertificateVerdict& verdict() const noexcept { return verdict_; }

   private:
    friend class TrustStore;
    Check check_;
    DaneCheck dane_;
    CertificateVerdict verdict_;
    TrustStore* trust_ = nullptr;
  };

  Result<void> applyTo(CURL* handle, Checking& checking);
  // Checked as `Check::enforce` says, the verdict not kept.
  Result<void> applyTo(CURL* handle) { return applyTo(handle, enforced_); }

  // How loading the store went: done while it loaded or was not needed yet;
  // once it failed, the failure, its error saying why.
  Result<void> loaded() const;

  // The run's TLS sessions, by server (opaque; see applyTo).
  struct Sessions;

 private:
  struct Store;
  static CURLcode installInContext(CURL* handle, void* sslContext, void* how);
  static CURLcode keepSessions(SSL_CTX* context, const DialledServer& server, Checking& checking,
                               const std::string& noStore);

  bool openssl_ = false;
  bool located_ = false;
  std::string caFile_;
  std::string caPath_;
  std::unique_ptr<Store> store_;
  Checking enforced_{Check::enforce};
};

}  // namespace envoi::tls
