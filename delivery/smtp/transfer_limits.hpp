// What bounds one transfer, and why one ended early: shared by the transfer,
// its deadlines and the verdict on it.
#pragma once

namespace envoi::delivery {

// How long a transfer may wait. The connection, with the greeting, TLS and
// the login, may take `connectSeconds` (libcurl's own limit); a later reply
// `replySeconds`, the reply to the message's final dot `finalReplySeconds`
// (servers check the message then), the reply to QUIT `quitSeconds`.
// While the message goes out, the count of its bytes the server took must
// advance at least every `lowSpeedSeconds`, by `lowSpeedBytes` a second
// between advances that far apart (SendSpeed): bytes it acknowledged, where
// the system counts them; elsewhere bytes handed to the socket. The later
// limits are the transfer's own deadlines, checked while libcurl waits, so
// that no option changes during a transfer.
struct TransferLimits {
  long connectSeconds = 30;
  long replySeconds = 120;
  long finalReplySeconds = 600;
  long quitSeconds = 10;
  long lowSpeedBytes = 256;
  long lowSpeedSeconds = 60;
};

// Why a transfer was ended early, by its progress or pre-request
// callback; None when libcurl ended it on its own.
enum class EarlyEnd {
  None,
  Stopped,          // a stop was asked for
  ReplyTimeout,     // no reply to a command within replySeconds
  FinalTimeout,     // no reply to the message's end within finalReplySeconds
  SlowSend,         // the message went out too slowly
  NotSmtp,          // the server sent a line that is no SMTP reply
  NoSmtpUtf8,       // an address needs SMTPUTF8 and the server does not offer it
  SmtpUtf8Unread,   // ... and offers it only in a spelling libcurl does not act on
  StartTlsUnread,   // TLS is demanded; STARTTLS offered only in a spelling libcurl does not act on
  StartTlsOffered,  // STARTTLS was offered to a connection that logs in in the clear
};

}  // namespace envoi::delivery
