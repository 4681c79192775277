// The TLS decision for the next connection, over plain facts.
#include "delivery/smtp/tls_decision.hpp"

#include "delivery/curl/curl_codes.hpp"
#include "delivery/smtp/server_url.hpp"
#include "delivery/smtp/transfer_verdict.hpp"

namespace envoi::delivery {

TlsSettings tlsSettingsOf(const MailSettings& settings) {
  TlsSettings tls;
  tls.demanded = demandsTls(settings);
  tls.implicit = isImplicitTlsPort(settings.port);  // the smtps:// URL
  tls.login = !settings.user.empty();
  return tls;
}

TlsResult tlsResultOf(CURLcode code, bool offeredStartTls) {
  if (code == CURLE_USE_SSL_FAILED && !offeredStartTls) return TlsResult::NotOffered;
  if (code == CURLE_PEER_FAILED_VERIFICATION) return TlsResult::Unverified;
  return isTlsFailure(code) ? TlsResult::Failed : TlsResult::NoFailure;
}

ConnectionTls connectionTlsOf(const ConnectionPlan& plan, const Outcome& ended) {
  ConnectionTls tls;
  tls.demanded = plan.level == CURLUSESSL_ALL;
  tls.greeted = ended.greeted;
  tls.offeredStartTls = ended.offeredStartTls;
  tls.tried = plan.level == CURLUSESSL_TRY;
  tls.result = tls.tried && ended.lostInUpgrade ? TlsResult::Failed
                                                : tlsResultOf(ended.result, ended.offeredStartTls);
  return tls;
}

namespace {

// No login and no demand: STARTTLS where offered, and once in the clear when
// the upgrade failed. The plain connection comes before any MAIL, since a
// failed upgrade ends the first one before it.
TlsDecision opportunistic(const std::optional<ConnectionTls>& previous) {
  TlsDecision next;
  if (!previous) {
    next.plan.level = CURLUSESSL_TRY;
    next.plan.verifyPeer = false;
    next.plan.verifyHost = false;
    return next;
  }
  const bool triedUpgradeFailed =
      previous->tried && previous->offeredStartTls && previous->result == TlsResult::Failed;
  if (!triedUpgradeFailed) next.step = TlsStep::KeepOutcome;
  return next;
}

// TLS demanded on every connection, by STARTTLS where it does not start at
// once: one connection, never a plain one after it.
TlsDecision tlsDemanded(const TlsSettings& settings, const std::optional<ConnectionTls>& previous) {
  TlsDecision next;
  if (previous) next.step = TlsStep::KeepOutcome;
  next.plan.level = CURLUSESSL_ALL;
  next.plan.demandStartTls = !settings.implicit;
  next.plan.login = settings.login;
  return next;
}

// What the server's TLSA records demand: TLS, authenticated by them (libcurl
// checks the peer, the records decide the names), or, where they hold
// nothing usable, encrypted only, unless --secure or a login checks it anyway.
TlsDecision tlsByRecords(const TlsSettings& settings,
                         const std::optional<ConnectionTls>& previous) {
  TlsDecision next = tlsDemanded(settings, previous);
  if (settings.dane) {
    next.plan.verifyHost = false;
    next.plan.dane = settings.dane;
  } else if (!settings.demanded && !settings.login) {
    next.plan.verifyPeer = false;
    next.plan.verifyHost = false;
  }
  return next;
}

}  // namespace

TlsDecision decideTls(const TlsSettings& settings, const TlsHistory& history,
                      const std::optional<ConnectionTls>& previous) {
  if (settings.dane || settings.encryptOnly) return tlsByRecords(settings, previous);
  if (!settings.demanded && !settings.login) return opportunistic(previous);
  if (settings.demanded) return tlsDemanded(settings, previous);
  TlsDecision next;
  next.plan.login = settings.login;
  if (!previous) {
    // A login without --secure: TLS first, by STARTTLS.
    next.plan.level = CURLUSESSL_ALL;
    next.plan.demandStartTls = true;
    return next;
  }
  const bool noOffer = previous->demanded && previous->result == TlsResult::NotOffered &&
                       previous->greeted && !previous->offeredStartTls;
  if (!noOffer) {
    next.step = TlsStep::KeepOutcome;
  } else if (history.earlierLoginUpgradeFailed) {
    // An earlier server offered TLS: this one gets no login in the clear.
    next.step = TlsStep::EarlierFailure;
  } else {
    next.plan.level = CURLUSESSL_NONE;
    next.plan.guardLogin = true;
  }
  return next;
}

bool isLoginUpgradeFailure(const TlsSettings& settings, const ConnectionTls& connection) {
  return settings.login && !settings.demanded && connection.demanded &&
         connection.offeredStartTls &&
         (connection.result == TlsResult::Failed || connection.result == TlsResult::Unverified);
}

}  // namespace envoi::delivery
