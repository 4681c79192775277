// The reply deadlines and the low-speed watch over time passed in.
#include "delivery/smtp/transfer_deadlines.hpp"

namespace envoi::delivery {

void TransferDeadlines::commandSent(Clock::time_point now, bool quit) {
  if (quit)
    awaitReply(now, limits_.quitSeconds, EarlyEnd::ReplyTimeout);
  else
    awaitReply(now, limits_.replySeconds, EarlyEnd::ReplyTimeout);
}

void TransferDeadlines::replyReceived(int code, bool quitSent) {
  if (code == 354) {
    deadline_.reset();
    sending_ = true;
  } else if (code != 0 && !quitSent) {
    deadline_.reset();
  }
}

void TransferDeadlines::messageHandedOver(Clock::time_point now, bool countsAcknowledged) {
  handedOver_ = true;
  if (!countsAcknowledged) messageDelivered(now);
}

void TransferDeadlines::awaitReply(Clock::time_point now, long seconds, EarlyEnd cause) {
  deadline_ = now + std::chrono::seconds(seconds);
  deadlineCause_ = cause;
}

void TransferDeadlines::messageDelivered(Clock::time_point now) {
  sending_ = false;
  awaitReply(now, limits_.finalReplySeconds, EarlyEnd::FinalTimeout);
}

EarlyEnd TransferDeadlines::dueEnd(Clock::time_point now, const TransferCheck& check) {
  if (check.stopped) return EarlyEnd::Stopped;
  if (check.protocolError) return EarlyEnd::NotSmtp;
  if (deadline_ && now >= *deadline_) return deadlineCause_;
  if (sending_ && tooSlow(now, check)) return EarlyEnd::SlowSend;
  return EarlyEnd::None;
}

bool TransferDeadlines::tooSlow(Clock::time_point now, const TransferCheck& check) {
  if (!speed_) speed_.emplace(limits_.lowSpeedBytes, limits_.lowSpeedSeconds);
  if (!check.countsAcknowledged) return speed_->tooSlow(now, check.handedOver);
  // A reply now is the server's verdict or its refusal: the message is over.
  if (check.answered) {
    sending_ = false;
    return false;
  }
  if (!check.count) return false;  // judged at the next check
  if (handedOver_ && check.count->unacknowledged == 0) {
    messageDelivered(now);
    return false;
  }
  // The count is of the connection's bytes: over TLS the records' own bytes
  // come with the message's, a little more than the message itself.
  return speed_->tooSlow(now, check.count->acknowledged);
}

}  // namespace envoi::delivery
