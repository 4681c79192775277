// What TLS the next connection gets and whether a login may go: the run's
// settings, this address's last connection and the recipient's earlier
// servers against the plan, and how a connection's end reads for TLS.
// Every row names its fields through the small builders below.
#include "delivery/smtp/tls_decision.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace envoi::delivery {
namespace {

// The run's TLS settings, by name.
struct Settings {
  TlsSettings tls;
  Settings& demanded() {
    tls.demanded = true;
    return *this;
  }
  Settings& implicit() {
    tls.implicit = true;
    return *this;
  }
  Settings& login() {
    tls.login = true;
    return *this;
  }
  Settings& records(const std::shared_ptr<const tls::DaneCheck>& dane) {
    tls.dane = dane;
    return *this;
  }
  Settings& encryptOnly() {
    tls.encryptOnly = true;
    return *this;
  }
};
Settings settings() { return {}; }

// The command line's settings, as far as TLS reads them.
struct Mail {
  MailSettings settings;
  Mail& secure() {
    settings.secure = true;
    return *this;
  }
  Mail& user(const char* name) {
    settings.user = name;
    return *this;
  }
};
Mail mailOnPort(std::int32_t port) {
  Mail mail;
  mail.settings.port = port;
  return mail;
}

// A connection plan, from its TLS level.
struct Plan {
  ConnectionPlan plan;
  Plan& demandStartTls() {
    plan.demandStartTls = true;
    return *this;
  }
  Plan& guardLogin() {
    plan.guardLogin = true;
    return *this;
  }
  Plan& login() {
    plan.login = true;
    return *this;
  }
  // libcurl's checks off.
  Plan& unverified() {
    plan.verifyPeer = false;
    plan.verifyHost = false;
    return *this;
  }
  // libcurl checks the peer, the records decide the names.
  Plan& byRecords(const std::shared_ptr<const tls::DaneCheck>& dane) {
    plan.verifyHost = false;
    plan.dane = dane;
    return *this;
  }
};
Plan planAt(long level) {
  Plan p;
  p.plan.level = level;
  return p;
}

// What a connection showed for TLS, from how TLS went.
struct Showed {
  ConnectionTls tls;
  Showed& demanded() {
    tls.demanded = true;
    return *this;
  }
  Showed& greeted() {
    tls.greeted = true;
    return *this;
  }
  Showed& offered() {
    tls.offeredStartTls = true;
    return *this;
  }
  Showed& tried() {
    tls.tried = true;
    return *this;
  }
};
Showed showed(TlsResult result) {
  Showed s;
  s.tls.result = result;
  return s;
}

// How a connection ended, from libcurl's code.
struct Ended {
  Outcome outcome;
  Ended& greeted() {
    outcome.greeted = true;
    return *this;
  }
  Ended& offered() {
    outcome.offeredStartTls = true;
    return *this;
  }
  Ended& lostInUpgrade() {
    outcome.lostInUpgrade = true;
    return *this;
  }
};
Ended endedWith(CURLcode code) {
  Ended e;
  e.outcome.result = code;
  return e;
}

void expectSameTls(const ConnectionTls& got, const ConnectionTls& want) {
  EXPECT_EQ(got.demanded, want.demanded);
  EXPECT_EQ(got.greeted, want.greeted);
  EXPECT_EQ(got.offeredStartTls, want.offeredStartTls);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.tried, want.tried);
}

TEST(TlsDecision, SettingsAsTheDecisionReadsThem) {
  const struct {
    const char* name;
    Mail mail;
    Settings tls;
  } cases[] = {
      {"plain", mailOnPort(25), settings()},
      {"a login", mailOnPort(587).user("u"), settings().login()},
      {"--secure", mailOnPort(587).secure(), settings().demanded()},
      {"port 465", mailOnPort(465).user("u"), settings().demanded().implicit().login()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsSettings tls = tlsSettingsOf(c.mail.settings);
    EXPECT_EQ(tls.demanded, c.tls.tls.demanded);
    EXPECT_EQ(tls.implicit, c.tls.tls.implicit);
    EXPECT_EQ(tls.login, c.tls.tls.login);
  }
}

TEST(TlsDecision, ReadsHowTlsWentFromLibcurlsCode) {
  enum class StartTls { offered, notOffered };
  const struct {
    CURLcode code;
    StartTls startTls;
    TlsResult result;
  } cases[] = {
      {CURLE_OK, StartTls::offered, TlsResult::NoFailure},
      {CURLE_LOGIN_DENIED, StartTls::offered, TlsResult::NoFailure},
      {CURLE_COULDNT_CONNECT, StartTls::notOffered, TlsResult::NoFailure},
      {CURLE_USE_SSL_FAILED, StartTls::notOffered, TlsResult::NotOffered},
      // Refused, or spelt as libcurl cannot read.
      {CURLE_USE_SSL_FAILED, StartTls::offered, TlsResult::Failed},
      {CURLE_SSL_CONNECT_ERROR, StartTls::offered, TlsResult::Failed},
      {CURLE_SSL_CACERT_BADFILE, StartTls::offered, TlsResult::Failed},
      {CURLE_PEER_FAILED_VERIFICATION, StartTls::offered, TlsResult::Unverified},
  };
  for (const auto& c : cases) {
    const bool offered = c.startTls == StartTls::offered;
    SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + (offered ? ", offered" : ""));
    EXPECT_EQ(tlsResultOf(c.code, offered), c.result);
  }
}

// A finished connection as the next decision reads it: the plan it was made
// under says whether it demanded or only tried TLS.
TEST(TlsDecision, ReadsAFinishedConnectionUnderItsPlan) {
  const Plan demanded = planAt(CURLUSESSL_ALL).demandStartTls().login();
  const Plan tried = planAt(CURLUSESSL_TRY).unverified();
  const Plan guardedPlain = planAt(CURLUSESSL_NONE).guardLogin().login();
  const struct {
    const char* name;
    Plan plan;
    Ended ended;
    Showed tls;
  } cases[] = {
      {"demanded: TLS up, the login refused", demanded,
       endedWith(CURLE_LOGIN_DENIED).greeted().offered(),
       showed(TlsResult::NoFailure).demanded().greeted().offered()},
      {"demanded: no STARTTLS", demanded, endedWith(CURLE_USE_SSL_FAILED).greeted(),
       showed(TlsResult::NotOffered).demanded().greeted()},
      {"demanded: STARTTLS refused", demanded,
       endedWith(CURLE_USE_SSL_FAILED).greeted().offered().lostInUpgrade(),
       showed(TlsResult::Failed).demanded().greeted().offered()},
      {"demanded: lost in the upgrade, as libcurl's code says", demanded,
       endedWith(CURLE_RECV_ERROR).greeted().offered().lostInUpgrade(),
       showed(TlsResult::NoFailure).demanded().greeted().offered()},
      {"demanded: no connection", demanded, endedWith(CURLE_COULDNT_CONNECT),
       showed(TlsResult::NoFailure).demanded()},
      {"tried: lost in the upgrade, a failed upgrade", tried,
       endedWith(CURLE_RECV_ERROR).greeted().offered().lostInUpgrade(),
       showed(TlsResult::Failed).greeted().offered().tried()},
      {"tried: the handshake failed", tried,
       endedWith(CURLE_SSL_CONNECT_ERROR).greeted().offered().lostInUpgrade(),
       showed(TlsResult::Failed).greeted().offered().tried()},
      {"tried: lost after MAIL", tried, endedWith(CURLE_RECV_ERROR).greeted().offered(),
       showed(TlsResult::NoFailure).greeted().offered().tried()},
      {"tried: accepted", tried, endedWith(CURLE_OK), showed(TlsResult::NoFailure).tried()},
      {"a guarded plain login, STARTTLS offered", guardedPlain,
       endedWith(CURLE_USE_SSL_FAILED).greeted().offered(),
       showed(TlsResult::Failed).greeted().offered()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameTls(connectionTlsOf(c.plan.plan, c.ended.outcome), c.tls.tls);
  }
}

// One row of the plan table: the settings, what came before, and the step
// (with its plan) expected.
struct PlanCase {
  const char* name = "";
  TlsSettings settings;
  bool loginUpgradeFailedBefore = false;
  std::optional<ConnectionTls> previous;
  TlsStep step = TlsStep::Connect;
  ConnectionPlan plan;  // compared for TlsStep::Connect

  PlanCase& after(const Showed& last) {
    previous = last.tls;
    return *this;
  }
  PlanCase& afterAnEarlierUpgradeFailed() {
    loginUpgradeFailedBefore = true;
    return *this;
  }
  PlanCase& connects(const Plan& next) {
    step = TlsStep::Connect;
    plan = next.plan;
    return *this;
  }
  PlanCase& keepsTheOutcome() {
    step = TlsStep::KeepOutcome;
    return *this;
  }
  PlanCase& takesTheEarlierFailure() {
    step = TlsStep::EarlierFailure;
    return *this;
  }
};
PlanCase under(const char* name, const Settings& settings) {
  PlanCase c;
  c.name = name;
  c.settings = settings.tls;
  return c;
}

TEST(TlsDecision, PlansTheNextConnection) {
  const Settings plain = settings();
  const Settings login = settings().login();
  const Settings secure = settings().demanded();
  const Settings secureLogin = settings().demanded().login();
  const Settings implicit = settings().demanded().implicit().login();
  // The first connection of a login without --secure: greeted, no STARTTLS.
  const Showed noOffer = showed(TlsResult::NotOffered).demanded().greeted();
  const Plan tls = planAt(CURLUSESSL_ALL).demandStartTls();
  const Plan tlsLogin = planAt(CURLUSESSL_ALL).demandStartTls().login();
  const auto records = std::make_shared<const tls::DaneCheck>();
  const Settings byRecords = settings().records(records);
  const PlanCase cases[] = {
      under("no login: TLS where offered, unchecked", plain)
          .connects(planAt(CURLUSESSL_TRY).unverified()),
      under("no login: one connection, TLS or not", plain)
          .after(showed(TlsResult::NoFailure).greeted().offered().tried())
          .keepsTheOutcome(),
      under("no login, the upgrade broke: once more, in the clear", plain)
          .after(showed(TlsResult::Failed).greeted().offered().tried())
          .connects(planAt(CURLUSESSL_NONE)),
      under("no login, no offer, and the connection failed: no second", plain)
          .after(showed(TlsResult::Failed).greeted().tried())
          .keepsTheOutcome(),
      under("no login, no greeting: no second", plain)
          .after(showed(TlsResult::NoFailure).tried())
          .keepsTheOutcome(),
      under("no login, after the plain connection: no third", plain)
          .after(showed(TlsResult::Failed).greeted().offered())
          .keepsTheOutcome(),
      under("--secure: STARTTLS demanded", secure).connects(tls),
      under("--secure with a login", secureLogin).connects(tlsLogin),
      under("port 465: TLS from the first byte", implicit).connects(planAt(CURLUSESSL_ALL).login()),
      under("--secure: no plain connection after no offer", secureLogin)
          .after(noOffer)
          .keepsTheOutcome(),
      under("a login: TLS first", login).connects(tlsLogin),
      under("a login: TLS first, also after an earlier upgrade failed", login)
          .afterAnEarlierUpgradeFailed()
          .connects(tlsLogin),
      under("a login, no STARTTLS in any form: plain, guarded", login)
          .after(noOffer)
          .connects(planAt(CURLUSESSL_NONE).guardLogin().login()),
      under("... but an earlier server failed the upgrade", login)
          .afterAnEarlierUpgradeFailed()
          .after(noOffer)
          .takesTheEarlierFailure(),
      under("a login, no greeting", login)
          .after(showed(TlsResult::NotOffered).demanded())
          .keepsTheOutcome(),
      under("a login, STARTTLS refused", login)
          .after(showed(TlsResult::Failed).demanded().greeted().offered())
          .keepsTheOutcome(),
      under("a login, certificate unverified", login)
          .after(showed(TlsResult::Unverified).demanded().greeted().offered())
          .keepsTheOutcome(),
      under("a login, TLS up, the login refused", login)
          .after(showed(TlsResult::NoFailure).demanded().greeted().offered())
          .keepsTheOutcome(),
      under("a login, after the plain connection: no third", login)
          .after(showed(TlsResult::NotOffered).greeted())
          .keepsTheOutcome(),
      under("TLSA records: STARTTLS demanded, the records judge", byRecords)
          .connects(planAt(CURLUSESSL_ALL).demandStartTls().byRecords(records)),
      under("TLSA records and a login: the login over that TLS",
            settings().records(records).login())
          .connects(planAt(CURLUSESSL_ALL).demandStartTls().login().byRecords(records)),
      under("TLSA records beside --secure: the records judge",
            settings().records(records).demanded())
          .connects(planAt(CURLUSESSL_ALL).demandStartTls().byRecords(records)),
      under("TLSA records, no STARTTLS: never in the clear", byRecords)
          .after(showed(TlsResult::NotOffered).demanded().greeted())
          .keepsTheOutcome(),
      under("TLSA records and a login, no STARTTLS: never in the clear",
            settings().records(records).login())
          .after(noOffer)
          .keepsTheOutcome(),
      under("TLSA records, the key matched none: no other try", byRecords)
          .after(showed(TlsResult::Unverified).demanded().greeted().offered())
          .keepsTheOutcome(),
      under("encrypting only: STARTTLS demanded, unchecked", settings().encryptOnly())
          .connects(planAt(CURLUSESSL_ALL).demandStartTls().unverified()),
      under("encrypting only, no STARTTLS: never in the clear", settings().encryptOnly())
          .after(showed(TlsResult::NotOffered).demanded().greeted())
          .keepsTheOutcome(),
      under("encrypting only, a login: checked as for any login", settings().encryptOnly().login())
          .connects(tlsLogin),
      under("encrypting only, a login, no STARTTLS: never in the clear",
            settings().encryptOnly().login())
          .after(noOffer)
          .keepsTheOutcome(),
      under("encrypting only beside --secure: checked", settings().encryptOnly().demanded())
          .connects(tls),
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsDecision next = decideTls(c.settings, {c.loginUpgradeFailedBefore}, c.previous);
    ASSERT_EQ(next.step, c.step);
    if (next.step != TlsStep::Connect) continue;
    EXPECT_EQ(next.plan.level, c.plan.level);
    EXPECT_EQ(next.plan.demandStartTls, c.plan.demandStartTls);
    EXPECT_EQ(next.plan.guardLogin, c.plan.guardLogin);
    EXPECT_EQ(next.plan.login, c.plan.login);
    EXPECT_EQ(next.plan.verifyPeer, c.plan.verifyPeer);
    EXPECT_EQ(next.plan.verifyHost, c.plan.verifyHost);
    EXPECT_EQ(next.plan.dane, c.plan.dane);
  }
}

// Only a server that offered STARTTLS to a login and then failed TLS bars the
// recipient's later servers from the login in the clear.
TEST(TlsDecision, RemembersAnUpgradeThatFailed) {
  const Settings login = settings().login();
  const struct {
    const char* name;
    Settings settings;
    Showed connection;
    bool remembered;
  } cases[] = {
      {"refused", login, showed(TlsResult::Failed).demanded().greeted().offered(), true},
      {"unverified", login, showed(TlsResult::Unverified).demanded().greeted().offered(), true},
      {"not offered", login, showed(TlsResult::NotOffered).demanded().greeted(), false},
      {"TLS up", login, showed(TlsResult::NoFailure).demanded().greeted().offered(), false},
      {"a plain connection", login, showed(TlsResult::Failed).greeted().offered(), false},
      {"--secure", settings().demanded().login(),
       showed(TlsResult::Failed).demanded().greeted().offered(), false},
      {"no login", settings(), showed(TlsResult::Failed).demanded().greeted().offered(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isLoginUpgradeFailure(c.settings.tls, c.connection.tls), c.remembered);
  }
}

}  // namespace
}  // namespace envoi::delivery
