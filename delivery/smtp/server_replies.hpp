// What a client learns from the SMTP dialogue as libcurl reports it: the
// server's last reply, whether it greeted, what its EHLO reply offered,
// whether it broke the reply format, and how far the client got. Pure bookkeeping over the bytes
// seen; it keeps no command text, so nothing a login sends is ever held.
#pragma once

#include <cstddef>
#include <string>

namespace envoi::delivery {

// How an EHLO reply listed one keyword. envoi counts a keyword in any case;
// libcurl acts on it (asks for SMTPUTF8 in MAIL, upgrades with STARTTLS)
// only when it is written in upper case at the start of the line's text.
struct Offer {
  bool anySpelling = false;     // offered in some spelling: counts for envoi's guards
  bool asLibcurlReads = false;  // offered so that libcurl acts on it
};

// What an EHLO reply offered of the keywords envoi depends on.
struct Capabilities {
  // anySpelling: the line's text begins with "STARTTLS" in any case,
  // whatever follows ("STARTTLS\t", "starttls=1", "STARTTLSX" all count), so
  // that any hint of the upgrade counts as an offer.
  // asLibcurlReads: it begins with "STARTTLS" in upper case.
  Offer startTls;
  // anySpelling: the line's text is the word SMTPUTF8 in any case, alone or
  // followed by a space. asLibcurlReads: it begins with "SMTPUTF8" in upper
  // case (libcurl reads "SMTPUTF8X" as the keyword too).
  Offer smtpUtf8;
};

// What one line of a reply to EHLO (with its code and separator, without
// its line end; "250-STARTTLS") offers; none for a line with nothing after
// its separator. The one place where EHLO keywords are read.
Capabilities readCapabilities(const std::string& line);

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
  // joined by one space, as the server sent them. Cut where its
  // diagnosticText would pass kMaxReply bytes, never inside a byte's escape;
  // empty before the first.
  const std::string& lastReply() const noexcept { return last_; }
  // The code of the last complete reply; 0 before the first.
  int lastCode() const noexcept { return lastCode_; }
  // True once the server's greeting (its first reply) was a 2xx one.
  bool greeted() const noexcept { return greeted_; }
  // What the server's reply to the latest EHLO offered, as read so far
  // (readCapabilities over its lines); none before it, and none again once
  // another EHLO goes out (after STARTTLS).
  const Capabilities& offers() const noexcept { return offers_; }
  // True once the reply to the latest EHLO is complete.
  bool ehloAnswered() const noexcept { return ehloAnswered_; }
  // True once any line of a reply to EHLO on this connection offered
  // STARTTLS in any spelling (Capabilities::startTls.anySpelling), so that a
  // login never goes out in the clear on a misread.
  bool offeredStartTls() const noexcept { return offeredStartTls_; }
  // True once a STARTTLS command went out.
  bool startTlsSent() const noexcept { return startTlsSent_; }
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
  // Adds what one line of an EHLO reply offers to offers_.
  void noteOffers(const Capabilities& line);
  // Forgets the reply being received, to begin the next.
  void startReply();
  // Adds `line` to reply_, as far as its shown form fits.
  void keep(const std::string& line);

  std::string line_;            // the line being received, not yet ended
  std::string reply_;           // the lines of the reply being received so far
  std::size_t replyShown_ = 0;  // the size of reply_'s diagnosticText
  bool replyFull_ = false;      // reply_ was cut: nothing more goes into it
  std::string last_;
  int lastCode_ = 0;
  int replies_ = 0;
  bool greeted_ = false;
  bool inEhloReply_ = false;
  Capabilities offers_;
  bool ehloAnswered_ = false;
  bool offeredStartTls_ = false;
  bool startTlsSent_ = false;
  bool protocolError_ = false;
  bool mailSent_ = false;
  bool quitSent_ = false;
  int completed_ = 0;  // code completed by the current received() call
};

}  // namespace envoi::delivery
