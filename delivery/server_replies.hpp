// What a client learns from the SMTP dialogue as libcurl reports it: the
// server's last reply, whether it greeted, offered STARTTLS, and how far the
// client got. Pure bookkeeping over the bytes seen; it keeps no command text,
// so nothing a login sends is ever held.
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

  // A command line the client sent. Only its verb is looked at.
  void sent(const char* data, std::size_t size);

  // The last complete reply before QUIT: its lines joined by one space, control bytes
  // dropped, cut at kMaxReply; empty before the first.
  const std::string& lastReply() const noexcept { return last_; }
  // The code of the last complete reply; 0 before the first.
  int lastCode() const noexcept { return lastCode_; }
  // True once the server's greeting (its first reply) was a 2xx one.
  bool greeted() const noexcept { return greeted_; }
  // True when the server's reply to EHLO listed STARTTLS.
  bool offeredStartTls() const noexcept { return offeredStartTls_; }
  // Stand-ins until the reply reader learns these (see the text branch).
  bool offeredSmtpUtf8() const noexcept { return offeredSmtpUtf8_; }
  bool protocolError() const noexcept { return protocolError_; }
  // True once a MAIL command went out: from then on a message may be stored.
  bool mailSent() const noexcept { return mailSent_; }
  // True once QUIT went out: what the server says from then on is no verdict.
  bool quitSent() const noexcept { return quitSent_; }
  // True when the last reply was a refusal (4xx or 5xx) or no reply at all.
  bool lastReplyRefused() const noexcept { return lastCode_ < 200 || lastCode_ >= 400; }

 private:
  void completeLine();

  std::string line_;   // the line being received, not yet ended
  std::string reply_;  // the lines of the reply being received so far
  std::string last_;
  int lastCode_ = 0;
  int replies_ = 0;
  bool greeted_ = false;
  bool inEhloReply_ = false;
  bool offeredStartTls_ = false;
  bool offeredSmtpUtf8_ = false;
  bool protocolError_ = false;
  bool mailSent_ = false;
  bool quitSent_ = false;
  int completed_ = 0;  // code completed by the current received() call
};

}  // namespace envoi::delivery
