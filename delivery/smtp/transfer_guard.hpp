// When a transfer must end before libcurl acts on what the server offered:
// pure over what the connection must not go on without and the server's
// replies so far. The Transfer asks at each reply and once more before MAIL.
#pragma once

#include "delivery/smtp/server_replies.hpp"
#include "delivery/smtp/transfer_limits.hpp"

namespace envoi::delivery {

// What the connection must not go on without.
struct TransferGuard {
  // ConnectionPlan::guardLogin: a login goes out in the clear, so any sign
  // of STARTTLS ends the connection before it.
  bool guardLogin = false;
  // ConnectionPlan::demandStartTls: TLS by STARTTLS, so an offer libcurl
  // does not act on ends the connection (libcurl would not say why).
  bool demandStartTls = false;
  // The envelope needs SMTPUTF8: no MAIL without the parameter.
  bool smtpUtf8 = false;
};

enum class GuardPoint {
  Reply,       // a reply line came in (libcurl acts on a reply once it is whole)
  BeforeMail,  // greeted, EHLO answered, TLS and the login done: MAIL is next
};

// How the transfer ends at `point`, after `replies`; EarlyEnd::None: it
// goes on. At a reply: EarlyEnd::StartTlsOffered under guardLogin once any
// EHLO reply offered STARTTLS in any spelling; EarlyEnd::StartTlsUnread
// under demandStartTls once the EHLO reply before the upgrade is whole and
// offers STARTTLS only in spellings libcurl does not act on. Before MAIL,
// with smtpUtf8: EarlyEnd::NoSmtpUtf8 when the latest EHLO reply did not
// offer SMTPUTF8, EarlyEnd::SmtpUtf8Unread when only in such spellings.
// The transfer keeps the first end it is given.
EarlyEnd guardEnd(GuardPoint point, const TransferGuard& guard, const ServerReplies& replies);

}  // namespace envoi::delivery
