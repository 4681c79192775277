// What TLS the next connection gets and whether a login may go: the run's
// settings, this address's last connection and the recipient's earlier
// servers against the plan, and how a connection's end reads for TLS.
#include "delivery/smtp/tls_decision.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace envoi::delivery {
namespace {

TEST(TlsDecision, SettingsAsTheDecisionReadsThem) {
  const struct {
    const char* name;
    bool secure;
    std::int32_t port;
    const char* user;
    bool demanded, implicit, login;
  } cases[] = {
      {"plain", false, 25, "", false, false, false},
      {"a login", false, 587, "u", false, false, true},
      {"--secure", true, 587, "", true, false, false},
      {"port 465", false, 465, "u", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailSettings settings;
    settings.secure = c.secure;
    settings.port = c.port;
    settings.user = c.user;
    const TlsSettings tls = tlsSettingsOf(settings);
    EXPECT_EQ(tls.demanded, c.demanded);
    EXPECT_EQ(tls.implicit, c.implicit);
    EXPECT_EQ(tls.login, c.login);
  }
}

TEST(TlsDecision, ReadsHowTlsWentFromLibcurlsCode) {
  const struct {
    CURLcode code;
    bool offered;
    TlsResult result;
  } cases[] = {
      {CURLE_OK, true, TlsResult::NoFailure},
      {CURLE_LOGIN_DENIED, true, TlsResult::NoFailure},
      {CURLE_COULDNT_CONNECT, false, TlsResult::NoFailure},
      {CURLE_USE_SSL_FAILED, false, TlsResult::NotOffered},
      {CURLE_USE_SSL_FAILED, true, TlsResult::Failed},  // refused, or spelt as libcurl cannot read
      {CURLE_SSL_CONNECT_ERROR, true, TlsResult::Failed},
      {CURLE_SSL_CACERT_BADFILE, true, TlsResult::Failed},
      {CURLE_PEER_FAILED_VERIFICATION, true, TlsResult::Unverified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + (c.offered ? ", offered" : ""));
    EXPECT_EQ(tlsResultOf(c.code, c.offered), c.result);
  }
}

struct PlanCase {
  const char* name;
  TlsSettings settings;
  bool upgradeFailedBefore;
  std::optional<ConnectionTls> previous;
  TlsStep step;
  ConnectionPlan plan;  // compared for TlsStep::Connect
};

TEST(TlsDecision, PlansTheNextConnection) {
  const TlsSettings plain{false, false, false};
  const TlsSettings login{false, false, true};
  const TlsSettings secure{true, false, false};
  const TlsSettings secureLogin{true, false, true};
  const TlsSettings implicit{true, true, true};
  // The first connection of a login without --secure: greeted, no STARTTLS.
  const ConnectionTls noOffer{true, true, false, TlsResult::NotOffered};
  const ConnectionPlan tls{CURLUSESSL_ALL, true, false, false};
  const ConnectionPlan tlsLogin{CURLUSESSL_ALL, true, false, true};
  const ConnectionPlan guardedPlain{CURLUSESSL_NONE, false, true, true};
  const ConnectionPlan tried{CURLUSESSL_TRY, false, false, false, false};
  const PlanCase cases[] = {
      {"no login: TLS where offered, unchecked", plain, false, std::nullopt, TlsStep::Connect,
       tried},
      {"no login: one connection, TLS or not",
       plain,
       false,
       ConnectionTls{false, true, true, TlsResult::NoFailure, true},
       TlsStep::KeepOutcome,
       {}},
      {"no login, the upgrade broke: once more, in the clear",
       plain,
       false,
       ConnectionTls{false, true, true, TlsResult::Failed, true},
       TlsStep::Connect,
       {CURLUSESSL_NONE, false, false, false}},
      {"no login, no offer, and the connection failed: no second",
       plain,
       false,
       ConnectionTls{false, true, false, TlsResult::Failed, true},
       TlsStep::KeepOutcome,
       {}},
      {"no login, no greeting: no second",
       plain,
       false,
       ConnectionTls{false, false, false, TlsResult::NoFailure, true},
       TlsStep::KeepOutcome,
       {}},
      {"no login, after the plain connection: no third",
       plain,
       false,
       ConnectionTls{false, true, true, TlsResult::Failed, false},
       TlsStep::KeepOutcome,
       {}},
      {"--secure: STARTTLS demanded", secure, false, std::nullopt, TlsStep::Connect, tls},
      {"--secure with a login", secureLogin, false, std::nullopt, TlsStep::Connect, tlsLogin},
      {"port 465: TLS from the first byte",
       implicit,
       false,
       std::nullopt,
       TlsStep::Connect,
       {CURLUSESSL_ALL, false, false, true}},
      {"--secure: no plain connection after no offer",
       secureLogin,
       false,
       noOffer,
       TlsStep::KeepOutcome,
       {}},
      {"a login: TLS first", login, false, std::nullopt, TlsStep::Connect, tlsLogin},
      {"a login: TLS first, also after an earlier upgrade failed", login, true, std::nullopt,
       TlsStep::Connect, tlsLogin},
      {"a login, no STARTTLS in any form: plain, guarded", login, false, noOffer, TlsStep::Connect,
       guardedPlain},
      {"... but an earlier server failed the upgrade",
       login,
       true,
       noOffer,
       TlsStep::EarlierFailure,
       {}},
      {"a login, no greeting",
       login,
       false,
       ConnectionTls{true, false, false, TlsResult::NotOffered},
       TlsStep::KeepOutcome,
       {}},
      {"a login, STARTTLS refused",
       login,
       false,
       ConnectionTls{true, true, true, TlsResult::Failed},
       TlsStep::KeepOutcome,
       {}},
      {"a login, certificate unverified",
       login,
       false,
       ConnectionTls{true, true, true, TlsResult::Unverified},
       TlsStep::KeepOutcome,
       {}},
      {"a login, TLS up, the login refused",
       login,
       false,
       ConnectionTls{true, true, true, TlsResult::NoFailure},
       TlsStep::KeepOutcome,
       {}},
      {"a login, after the plain connection: no third",
       login,
       false,
       ConnectionTls{false, true, false, TlsResult::NotOffered},
       TlsStep::KeepOutcome,
       {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsDecision next = decideTls(c.settings, {c.upgradeFailedBefore}, c.previous);
    ASSERT_EQ(next.step, c.step);
    if (next.step != TlsStep::Connect) continue;
    EXPECT_EQ(next.plan.level, c.plan.level);
    EXPECT_EQ(next.plan.demandStartTls, c.plan.demandStartTls);
    EXPECT_EQ(next.plan.guardLogin, c.plan.guardLogin);
    EXPECT_EQ(next.plan.login, c.plan.login);
    EXPECT_EQ(next.plan.verifyPeer, c.plan.verifyPeer);
  }
}

// Only a server that offered STARTTLS to a login and then failed TLS bars the
// recipient's later servers from the login in the clear.
TEST(TlsDecision, RemembersAnUpgradeThatFailed) {
  const TlsSettings login{false, false, true};
  const struct {
    const char* name;
    TlsSettings settings;
    ConnectionTls connection;
    bool remembered;
  } cases[] = {
      {"refused", login, {true, true, true, TlsResult::Failed}, true},
      {"unverified", login, {true, true, true, TlsResult::Unverified}, true},
      {"not offered", login, {true, true, false, TlsResult::NotOffered}, false},
      {"TLS up", login, {true, true, true, TlsResult::NoFailure}, false},
      {"a plain connection", login, {false, true, true, TlsResult::Failed}, false},
      {"--secure", {true, false, true}, {true, true, true, TlsResult::Failed}, false},
      {"no login", {false, false, false}, {true, true, true, TlsResult::Failed}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isUpgradeFailure(c.settings, c.connection), c.remembered);
  }
}

}  // namespace
}  // namespace envoi::delivery
