// The verdict on a finished transfer: every way one ends (accepted, libcurl's
// own failure, the transfer's early ends, an unreadable attachment, a CA
// store that did not load), with what the summary and standard error say and
// whether another server may be tried.
#include "delivery/smtp/transfer_verdict.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace envoi::delivery {
namespace {

std::string text(CURLcode code) { return curl_easy_strerror(code); }

struct VerdictCase {
  const char* name;
  std::function<void(TransferFacts&)> facts;  // changes to a greeted server's failure
  std::string error;                          // empty: accepted
  std::string detail;
  bool tryNext;
  CURLcode result;
  bool offeredStartTls = false;
  bool unreachable = false;
};

const std::string kUtf8Need = "needed for an address with a non-ASCII local part)";
const std::string kSpelling =
    " (offered in another spelling, which the mail library does not act on; ";

TEST(TransferVerdict, JudgesEveryWayATransferEnds) {
  const auto aborted = [](EarlyEnd end) {
    return [end](TransferFacts& f) {
      f.result = CURLE_ABORTED_BY_CALLBACK;
      f.earlyEnd = end;
    };
  };
  const auto silent = [](TransferFacts& f) {
    f.result = CURLE_ABORTED_BY_CALLBACK;
    f.earlyEnd = EarlyEnd::ReplyTimeout;
    f.greeted = false;
  };
  const VerdictCase cases[] = {
      {"accepted", [](TransferFacts& f) { f.result = CURLE_OK; }, "", "", false, CURLE_OK},
      {"no connection",
       [](TransferFacts& f) {
         f.result = CURLE_COULDNT_CONNECT;
         f.greeted = false;
         f.lastReply.clear();
         f.curlDetail = "Failed to connect to mx port 25";
       },
       text(CURLE_COULDNT_CONNECT), "Failed to connect to mx port 25", true, CURLE_COULDNT_CONNECT,
       false, true},
      {"libcurl left no text: its code's text twice",
       [](TransferFacts& f) { f.curlDetail.clear(); }, text(CURLE_LOGIN_DENIED),
       text(CURLE_LOGIN_DENIED) + " (server said: 535 5.7.8 no)", false, CURLE_LOGIN_DENIED},
      {"the server's refusal is quoted", [](TransferFacts&) {}, text(CURLE_LOGIN_DENIED),
       "Login denied (server said: 535 5.7.8 no)", false, CURLE_LOGIN_DENIED},
      {"an empty refusal is not quoted", [](TransferFacts& f) { f.lastReply.clear(); },
       text(CURLE_LOGIN_DENIED), "Login denied", false, CURLE_LOGIN_DENIED},
      {"an accepting last reply is not quoted",
       [](TransferFacts& f) {
         f.lastReplyRefused = false;
         f.lastReply = "250 ok";
       },
       text(CURLE_LOGIN_DENIED), "Login denied", false, CURLE_LOGIN_DENIED},
      {"TLS failed after the greeting: the next server",
       [](TransferFacts& f) {
         f.result = CURLE_SSL_CONNECT_ERROR;
         f.offeredStartTls = true;
         f.lastReplyRefused = false;
         f.curlDetail = "handshake failed";
       },
       text(CURLE_SSL_CONNECT_ERROR), "handshake failed", true, CURLE_SSL_CONNECT_ERROR, true},
      {"TLS failed, but MAIL went out",
       [](TransferFacts& f) {
         f.result = CURLE_SSL_CONNECT_ERROR;
         f.mailSent = true;
         f.lastReplyRefused = false;
       },
       text(CURLE_SSL_CONNECT_ERROR), "Login denied", false, CURLE_SSL_CONNECT_ERROR},
      {"the CA store did not load",
       [](TransferFacts& f) {
         f.result = CURLE_SSL_CACERT_BADFILE;
         f.trustStore = Failure{"Cannot read the CA file /ca.pem", ""};
       },
       text(CURLE_SSL_CACERT_BADFILE), "Cannot read the CA file /ca.pem", true,
       CURLE_SSL_CACERT_BADFILE},
      {"a CA file libcurl could not use, the store loaded",
       [](TransferFacts& f) { f.result = CURLE_SSL_CACERT_BADFILE; },
       text(CURLE_SSL_CACERT_BADFILE), "Login denied (server said: 535 5.7.8 no)", true,
       CURLE_SSL_CACERT_BADFILE},
      {"the attachment could not be read, whatever else ended the transfer",
       [](TransferFacts& f) {
         f.result = CURLE_ABORTED_BY_CALLBACK;
         f.earlyEnd = EarlyEnd::Stopped;
         f.greeted = false;
         f.attachmentRead = Failure{"", "Input/output error"};
       },
       text(CURLE_READ_ERROR), "Cannot read /tmp/a.pdf: Input/output error", false,
       CURLE_ABORTED_BY_CALLBACK},
      {"a stop", aborted(EarlyEnd::Stopped), text(CURLE_ABORTED_BY_CALLBACK),
       "Login denied (server said: 535 5.7.8 no)", false, CURLE_ABORTED_BY_CALLBACK},
      {"no reply", aborted(EarlyEnd::ReplyTimeout), text(CURLE_OPERATION_TIMEDOUT),
       "No reply within 120 seconds (server said: 535 5.7.8 no)", false, CURLE_OPERATION_TIMEDOUT},
      {"no greeting: the next server, and this address no more", silent,
       text(CURLE_OPERATION_TIMEDOUT), "No reply within 120 seconds (server said: 535 5.7.8 no)",
       true, CURLE_OPERATION_TIMEDOUT, false, true},
      {"no final reply", aborted(EarlyEnd::FinalTimeout), text(CURLE_OPERATION_TIMEDOUT),
       "No reply to the end of the message within 600 seconds (server said: 535 5.7.8 no)", false,
       CURLE_OPERATION_TIMEDOUT},
      {"too slow", aborted(EarlyEnd::SlowSend), text(CURLE_OPERATION_TIMEDOUT),
       "The message went out at less than 256 bytes a second for 60 seconds (server said: 535 "
       "5.7.8 no)",
       false, CURLE_OPERATION_TIMEDOUT},
      {"a line that is no reply", aborted(EarlyEnd::NotSmtp), text(CURLE_WEIRD_SERVER_REPLY),
       "The server sent a line that is no SMTP reply (server said: 535 5.7.8 no)", false,
       CURLE_WEIRD_SERVER_REPLY},
      {"no SMTPUTF8", aborted(EarlyEnd::NoSmtpUtf8), "Server does not offer SMTPUTF8: mx.example",
       "Server does not offer SMTPUTF8: mx.example (" + kUtf8Need + " (server said: 535 5.7.8 no)",
       false, CURLE_ABORTED_BY_CALLBACK},
      {"SMTPUTF8 misspelt", aborted(EarlyEnd::SmtpUtf8Unread),
       "Server does not offer SMTPUTF8 in upper case: mx.example",
       "Server does not offer SMTPUTF8 in upper case: mx.example" + kSpelling + kUtf8Need +
           " (server said: 535 5.7.8 no)",
       false, CURLE_ABORTED_BY_CALLBACK},
      {"STARTTLS misspelt where TLS is demanded: the next server",
       aborted(EarlyEnd::StartTlsUnread),
       "Server does not offer STARTTLS in upper case: mx.example",
       "Server does not offer STARTTLS in upper case: mx.example" + kSpelling +
           "TLS is demanded) (server said: 535 5.7.8 no)",
       true, CURLE_USE_SSL_FAILED, true},
      {"STARTTLS offered to a plain login", aborted(EarlyEnd::StartTlsOffered),
       text(CURLE_USE_SSL_FAILED),
       "STARTTLS offered on a later connection: no login in the clear (server said: 535 5.7.8 "
       "no)",
       false, CURLE_USE_SSL_FAILED, true},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFacts facts;
    facts.result = CURLE_LOGIN_DENIED;
    facts.curlDetail = "Login denied";
    facts.greeted = true;
    facts.lastReplyRefused = true;
    facts.lastReply = "535 5.7.8 no";
    facts.server = "mx.example";
    facts.attachmentPath = "/tmp/a.pdf";
    c.facts(facts);
    const Outcome outcome = judgeTransfer(facts, TransferLimits{});
    EXPECT_EQ(outcome.isAccepted, c.error.empty());
    EXPECT_EQ(outcome.why.error, c.error);
    EXPECT_EQ(outcome.why.detail, c.detail);
    EXPECT_EQ(outcome.tryNext, c.tryNext);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.offeredStartTls, c.offeredStartTls);
    EXPECT_EQ(unreachable(outcome), c.unreachable);
  }
}

// The texts name the limits the transfer ran under, not the defaults.
TEST(TransferVerdict, NamesTheLimitsInForce) {
  TransferLimits limits;
  limits.replySeconds = 7;
  limits.finalReplySeconds = 9;
  limits.lowSpeedBytes = 3;
  limits.lowSpeedSeconds = 5;
  const struct {
    EarlyEnd end;
    const char* detail;
  } cases[] = {
      {EarlyEnd::ReplyTimeout, "No reply within 7 seconds"},
      {EarlyEnd::FinalTimeout, "No reply to the end of the message within 9 seconds"},
      {EarlyEnd::SlowSend, "The message went out at less than 3 bytes a second for 5 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    TransferFacts facts;
    facts.result = CURLE_ABORTED_BY_CALLBACK;
    facts.earlyEnd = c.end;
    EXPECT_EQ(judgeTransfer(facts, limits).why.detail, c.detail);
  }
}

}  // namespace
}  // namespace envoi::delivery
