// What TLS the next connection to a server gets, and whether a login may go
// on it: decided from the run's settings, what this address's last
// connection showed, and what the recipient's earlier servers showed. Pure:
// the Mailer gathers the facts and the Transfer obeys the plan.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "delivery/mail_settings.hpp"
#include "delivery/smtp/transfer_verdict.hpp"
#include "tls/dane_check.hpp"

namespace envoi::delivery {

// The run's settings, as far as TLS goes.
struct TlsSettings {
  bool demanded = false;  // --secure or port 465: every connection has TLS or fails
  bool implicit = false;  // port 465: TLS from the first byte, no STARTTLS
  bool login = false;     // a login name is given: a login goes out
  // The server's TLSA records: TLS demanded, the server authenticated by
  // them alone.
  std::shared_ptr<const tls::DaneCheck> dane;
  // TLS demanded, the certificate not checked (records that authenticate
  // nothing a sender may use demand TLS all the same).
  bool encryptOnly = false;
};

TlsSettings tlsSettingsOf(const MailSettings& settings);

// How TLS went on one connection.
enum class TlsResult {
  NoFailure,   // TLS as asked, none asked, or the connection failed otherwise
  NotOffered,  // TLS demanded, and no STARTTLS offer libcurl acts on came
  Failed,      // the upgrade was refused or misspelt, or the handshake failed
  Unverified,  // the server's certificate did not verify
};

// What TLS libcurl's code tells of a connection whose EHLO replies did (or
// did not) offer STARTTLS in any spelling.
TlsResult tlsResultOf(CURLcode code, bool offeredStartTls);

// What one connection showed, as far as TLS goes.
struct ConnectionTls {
  bool demanded = false;         // it demanded TLS
  bool greeted = false;          // the server greeted
  bool offeredStartTls = false;  // an EHLO reply offered STARTTLS in any spelling
  TlsResult result = TlsResult::NoFailure;
  bool tried = false;  // it upgraded where offered, unchecked, else went on in the clear
};

// What the recipient's earlier connections showed.
struct TlsHistory {
  // A server offered STARTTLS, and the upgrade failed: no later server of
  // the recipient gets the login in the clear.
  bool earlierLoginUpgradeFailed = false;
};

// What the next connection gets, for the Transfer to obey.
struct ConnectionPlan {
  long level = CURLUSESSL_NONE;  // CURLOPT_USE_SSL
  // Over STARTTLS: an offer only in a spelling libcurl does not act on ends
  // the connection (libcurl would give up on it without saying why).
  bool demandStartTls = false;
  // STARTTLS offered in any spelling ends the connection before the login.
  bool guardLogin = false;
  bool login = false;  // the login is handed to libcurl
  // The certificate is checked, against the run's CA store or, with `dane`,
  // by the records; off only where TLS is tried (CURLUSESSL_TRY) and nothing
  // depends on it, or only encrypts (TlsSettings::encryptOnly).
  bool verifyPeer = true;
  // libcurl checks the name dialled against the certificate; off with
  // verifyPeer, and with `dane` (the records decide what names count).
  bool verifyHost = true;
  // The server is authenticated by these records (TrustStore::Check::dane).
  std::shared_ptr<const tls::DaneCheck> dane;
};

// What a connection made as `plan` says showed, as far as TLS goes, from how
// it ended: it demanded TLS when the plan did (CURLUSESSL_ALL) and tried it
// when the plan only tried (CURLUSESSL_TRY); how TLS went is tlsResultOf's
// reading of its code, except that where TLS was only tried, a connection
// lost in the upgrade (Outcome::lostInUpgrade) failed it too, whatever the
// code: its next connection goes in the clear.
ConnectionTls connectionTlsOf(const ConnectionPlan& plan, const Outcome& ended);

enum class TlsStep {
  Connect,         // connect (again) to the address as `plan` says
  KeepOutcome,     // the last connection's outcome is the address's
  EarlierFailure,  // the recipient's earlier upgrade failure is the address's
};

struct TlsDecision {
  TlsStep step = TlsStep::Connect;
  ConnectionPlan plan;  // for TlsStep::Connect
};

// The next step for an address whose last connection for this recipient
// showed `previous` (none before the first). TLS demanded: every connection
// demands it. A login without it: TLS when the server offers STARTTLS in a
// form libcurl acts on; only a server that greeted and offered no STARTTLS
// in any form gets a second, plain connection, guarded so that any sign of
// STARTTLS stops the login, and only while no earlier server of the
// recipient offered STARTTLS and failed the upgrade. No login and no
// demand: TLS tried, without a certificate check, wherever the server offers
// STARTTLS in a form libcurl acts on (encryption against listeners, which a
// refusal would only lose); an upgrade that was offered and failed gets one
// more connection, in the clear. With TLSA records (TlsSettings::dane), or
// where TLS only encrypts (encryptOnly): STARTTLS demanded, never a second
// connection in the clear; the records authenticate the server, the login
// may go over that TLS. Encrypting only checks no certificate, but where
// --secure or a login would check it anyway.
TlsDecision decideTls(const TlsSettings& settings, const TlsHistory& history,
                      const std::optional<ConnectionTls>& previous);

// True when `connection` is the failed login upgrade that
// TlsHistory::earlierLoginUpgradeFailed keeps: a login without demanded TLS, on a connection that
// asked for TLS, to a server that offered STARTTLS, and TLS failed.
bool isLoginUpgradeFailure(const TlsSettings& settings, const ConnectionTls& connection);

}  // namespace envoi::delivery
