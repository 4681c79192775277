// What a client learns from the SMTP dialogue as libcurl reports it: the
// server's last reply, whether it greeted, what its EHLO reply offered,
// whether it broke the reply format, and how far the client got. Pure bookkeeping over the bytes
// seen; it keeps no command text, so nothing a login sends is ever held.
#pragma once

#include <cstddef>
#include <string>

namespace envoi::delivery {

class ServerReplies {
 public:
  // The longest reply text kept, in bytes; a longer one is cut.
  static constexpr std::size_t kMaxReply = 400;

  // Bytes the server sent (one or more reply lines, CRLF-ended; a line may
  // arrive in pieces). Returns the code of the last reply these bytes
  // completed, or 0 when they completed none.
  int received(const char* data, std::size_t size);

  // A command line the client sent. Only its verb is looked at; nothing of
  // it is copied.
  void sent(const char* data, std::size_t size);

  // The last complete reply before QUIT: its lines (each without its CR LF)
  // joined by one space, with every byte outside printable ASCII (below
  // 0x20, 0x7F, 0x80 and up) written as "\x" and two lower-case hex digits
  // and a backslash as two, so that no byte of it can act on a terminal. Cut
  // at kMaxReply bytes, never inside an escape; empty before the first.
  const std::string& lastReply() const noexcept { return last_; }
  // The code of the last complete reply; 0 before the first.
  int lastCode() const noexcept { return lastCode_; }
  // True once the server's greeting (its first reply) was a 2xx one.
  bool greeted() const noexcept { return greeted_; }
  // True when a line of the server's reply to EHLO begins, after its code,
  // with "STARTTLS" in any case, whatever follows it ("STARTTLS\t",
  // "STARTTLS=1" and "STARTTLSX" all count): any hint of the upgrade counts
  // as an offer, so that a login never goes out in the clear on a misread.
  bool offeredStartTls() const noexcept { return offeredStartTls_; }
  // True when a line of the server's reply to EHLO names the SMTPUTF8
  // keyword (in any case, alone or followed by a space).
  bool offeredSmtpUtf8() const noexcept { return offeredSmtpUtf8_; }
  // True once a STARTTLS command went out and the reply to it was not 220:
  // a refusal, or a line without a code.
  bool startTlsRefused() const noexcept { return startTlsRefused_; }
  // True once the server sent a line that is no reply line: one that does
  // not begin with three digits followed by a space, a hyphen or its end
  // (an empty line, "25O ok"). The transfer should end at once then: what
  // the server says can no longer be read.
  bool protocolError() const noexcept { return protocolError_; }
  // True once a MAIL command went out: from then on a message may be stored.
  bool mailSent() const noexcept { return mailSent_; }
  // True once QUIT went out: what the server says from then on is no verdict.
  bool quitSent() const noexcept { return quitSent_; }
  // True when the last reply was a refusal (4xx or 5xx) or no reply at all.
  bool lastReplyRefused() const noexcept { return lastCode_ < 200 || lastCode_ >= 400; }

 private:
  void completeLine();
  // Adds `line` to reply_ as lastReply() shows it, as far as it fits.
  void keep(const std::string& line);

  std::string line_;        // the line being received, not yet ended
  std::string reply_;       // the lines of the reply being received so far, shown
  bool replyFull_ = false;  // reply_ was cut: nothing more goes into it
  std::string last_;
  int lastCode_ = 0;
  int replies_ = 0;
  bool greeted_ = false;
  bool inEhloReply_ = false;
  bool inStartTlsReply_ = false;
  bool offeredStartTls_ = false;
  bool offeredSmtpUtf8_ = false;
  bool startTlsRefused_ = false;
  bool protocolError_ = false;
  bool mailSent_ = false;
  bool quitSent_ = false;
  int completed_ = 0;  // code completed by the current received() call
};

}  // namespace envoi::delivery
