// The TLS decision for the next connection, over plain facts.
#include "delivery/tls_decision.hpp"

#include "delivery/server_url.hpp"
#include "delivery/transfer_verdict.hpp"

namespace envoi::delivery {

TlsSettings tlsSettingsOf(const MailSettings& settings) {
  TlsSettings tls;
  tls.demanded = demandsTls(settings);
  tls.implicit = settings.port == 465;  // the smtps:// URL
  tls.login = !settings.user.empty();
  return tls;
}

TlsResult tlsResultOf(CURLcode code, bool offeredStartTls) {
  if (code == CURLE_USE_SSL_FAILED && !offeredStartTls) return TlsResult::NotOffered;
  if (code == CURLE_PEER_FAILED_VERIFICATION) return TlsResult::Unverified;
  return isTlsFailure(code) ? TlsResult::Failed : TlsResult::NoFailure;
}

TlsDecision decideTls(const TlsSettings& settings, const TlsHistory& history,
                      const std::optional<ConnectionTls>& previous) {
  TlsDecision next;
  next.plan.login = settings.login;
  if (settings.demanded || !settings.login) {
    if (previous) next.step = TlsStep::KeepOutcome;
    next.plan.level = settings.demanded ? CURLUSESSL_ALL : CURLUSESSL_NONE;
    next.plan.demandStartTls = settings.demanded && !settings.implicit;
    return next;
  }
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
  } else if (history.upgradeFailed) {
    // An earlier server offered TLS: this one gets no login in the clear.
    next.step = TlsStep::EarlierFailure;
  } else {
    next.plan.level = CURLUSESSL_NONE;
    next.plan.guardLogin = true;
  }
  return next;
}

bool isUpgradeFailure(const TlsSettings& settings, const ConnectionTls& connection) {
  return settings.login && !settings.demanded && connection.demanded &&
         connection.offeredStartTls &&
         (connection.result == TlsResult::Failed || connection.result == TlsResult::Unverified);
}

}  // namespace envoi::delivery
