// The verdict on a finished transfer, over the facts gathered from it.
#include "delivery/smtp/transfer_verdict.hpp"

#include <utility>

#include "delivery/curl/curl_codes.hpp"

namespace envoi::delivery {
namespace {

std::string curlText(CURLcode code) { return curl_easy_strerror(code); }

void timedOut(Outcome& failed, std::string detail) {
  failed.result = CURLE_OPERATION_TIMEDOUT;
  failed.why = {curlText(CURLE_OPERATION_TIMEDOUT), std::move(detail)};
}

std::string within(long seconds) { return " within " + std::to_string(seconds) + " seconds"; }

// The server lacked, or spelt so that libcurl cannot act on it, an offer
// the connection needed (SMTPUTF8, STARTTLS).
void explainMissingOffer(EarlyEnd end, const std::string& server, Outcome& failed) {
  // libcurl acts on a keyword only in upper case; envoi says so when the
  // server spelt it otherwise.
  const std::string spelling =
      " (offered in another spelling, which the mail library does not act on; ";
  if (end == EarlyEnd::StartTlsUnread) {
    // A failed upgrade, as libcurl's own would be: nothing was sent, and no
    // later connection of the recipient logs in in the clear.
    failed.result = CURLE_USE_SSL_FAILED;
    failed.offeredStartTls = true;
    failed.tryNext = true;
    failed.why.error = "Server does not offer STARTTLS in upper case: " + server;
    failed.why.detail = failed.why.error + spelling + "TLS is demanded)";
    return;
  }
  failed.tryNext = false;
  const std::string need = "needed for an address with a non-ASCII local part)";
  if (end == EarlyEnd::NoSmtpUtf8) {
    failed.why.error = "Server does not offer SMTPUTF8: " + server;
    failed.why.detail = failed.why.error + " (" + need;
  } else {
    failed.why.error = "Server does not offer SMTPUTF8 in upper case: " + server;
    failed.why.detail = failed.why.error + spelling + need;
  }
}

// What a transfer that was ended early failed with.
void explainEarlyEnd(EarlyEnd end, const std::string& server, const TransferLimits& limits,
                     Outcome& failed) {
  switch (end) {
    case EarlyEnd::None:
    case EarlyEnd::Stopped:
      return;
    case EarlyEnd::ReplyTimeout:
      return timedOut(failed, "No reply" + within(limits.replySeconds));
    case EarlyEnd::FinalTimeout:
      return timedOut(failed,
                      "No reply to the end of the message" + within(limits.finalReplySeconds));
    case EarlyEnd::SlowSend:
      return timedOut(failed, "The message went out at less than " +
                                  std::to_string(limits.lowSpeedBytes) + " bytes a second for " +
                                  std::to_string(limits.lowSpeedSeconds) + " seconds");
    case EarlyEnd::NotSmtp:
      failed.result = CURLE_WEIRD_SERVER_REPLY;
      failed.why = {curlText(CURLE_WEIRD_SERVER_REPLY),
                    "The server sent a line that is no SMTP reply"};
      return;
    case EarlyEnd::NoSmtpUtf8:
    case EarlyEnd::SmtpUtf8Unread:
    case EarlyEnd::StartTlsUnread:
      return explainMissingOffer(end, server, failed);
    case EarlyEnd::StartTlsOffered:
      failed.result = CURLE_USE_SSL_FAILED;
      failed.why = {curlText(CURLE_USE_SSL_FAILED),
                    "STARTTLS offered on a later connection: no login in the clear"};
      failed.offeredStartTls = true;
      failed.tryNext = false;
      return;
  }
}

}  // namespace

Outcome Outcome::accepted() {
  Outcome accepted;
  accepted.isAccepted = true;
  return accepted;
}

Outcome Outcome::refused(Failure why) {
  Outcome refused;
  refused.why = std::move(why);
  return refused;
}

Outcome judgeTransfer(const TransferFacts& facts, const TransferLimits& limits) {
  if (facts.result == CURLE_OK) return Outcome::accepted();
  Outcome failed;
  failed.result = facts.result;
  failed.greeted = facts.greeted;
  failed.offeredStartTls = facts.offeredStartTls;
  failed.lostInUpgrade = facts.startTlsSent && !facts.mailSent;
  failed.why.error = curlText(facts.result);
  // Another server may take the message as long as this one cannot have
  // stored it: it was never reached, did not greet, or TLS failed first.
  failed.tryNext = !facts.mailSent && (!facts.greeted || isTlsFailure(facts.result));
  if (!facts.attachmentRead) {
    // The callback stopped the transfer because the file could not be read:
    // that is a read error, whatever libcurl calls an aborted transfer.
    failed.why = {curlText(CURLE_READ_ERROR), "Cannot read " + facts.attachmentPath + ": " +
                                                  facts.attachmentRead.failure().detail};
    failed.tryNext = false;
    return failed;
  }
  if (facts.result == CURLE_SSL_CACERT_BADFILE && !facts.trustStore) {
    failed.why.detail = facts.trustStore.failure().error;
    return failed;
  }
  failed.why.detail = facts.curlDetail.empty() ? failed.why.error : facts.curlDetail;
  explainEarlyEnd(facts.earlyEnd, facts.server, limits, failed);
  if (facts.lastReplyRefused && !facts.lastReply.empty())
    failed.why.detail += " (server said: " + facts.lastReply + ")";
  return failed;
}

bool unreachable(const Outcome& outcome) {
  return !outcome.greeted &&
         (outcome.result == CURLE_COULDNT_CONNECT || outcome.result == CURLE_OPERATION_TIMEDOUT);
}

}  // namespace envoi::delivery
