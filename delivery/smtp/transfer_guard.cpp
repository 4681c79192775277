// The transfer's guards over what the server offered.
#include "delivery/smtp/transfer_guard.hpp"

namespace envoi::delivery {
namespace {

EarlyEnd atReply(const TransferGuard& guard, const ServerReplies& replies) {
  if (guard.guardLogin && replies.offeredStartTls()) return EarlyEnd::StartTlsOffered;
  // Only the answer before the upgrade decides whether libcurl upgrades;
  // without it, libcurl gives up on the connection too, but says not why.
  const Offer& startTls = replies.offers().startTls;
  if (guard.demandStartTls && replies.ehloAnswered() && !replies.startTlsSent() &&
      startTls.anySpelling && !startTls.asLibcurlReads)
    return EarlyEnd::StartTlsUnread;
  return EarlyEnd::None;
}

EarlyEnd beforeMail(const TransferGuard& guard, const ServerReplies& replies) {
  const Offer& smtpUtf8 = replies.offers().smtpUtf8;
  if (!guard.smtpUtf8 || (smtpUtf8.anySpelling && smtpUtf8.asLibcurlReads)) return EarlyEnd::None;
  // Without the parameter, a non-ASCII address would go out raw.
  return smtpUtf8.anySpelling ? EarlyEnd::SmtpUtf8Unread : EarlyEnd::NoSmtpUtf8;
}

}  // namespace

EarlyEnd guardEnd(GuardPoint point, const TransferGuard& guard, const ServerReplies& replies) {
  return point == GuardPoint::Reply ? atReply(guard, replies) : beforeMail(guard, replies);
}

}  // namespace envoi::delivery
