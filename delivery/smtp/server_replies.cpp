// Reading SMTP replies line by line.
#include "delivery/smtp/server_replies.hpp"

#include <cstring>

#include "base/ascii.hpp"
#include "delivery/message/shown_text.hpp"

namespace envoi::delivery {
namespace {

// True when `text` (of `size` bytes) begins with `word` (upper case): in
// any case, or with `exactCase` only as it is written.
bool startsWith(const char* text, std::size_t size, const char* word, bool exactCase = false) {
  const std::size_t n = std::strlen(word);
  if (size < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if ((exactCase ? text[i] : asciiUpper(text[i])) != word[i]) return false;
  }
  return true;
}

// True when `text` begins with the word `word` (upper case), in any case,
// followed by a space, a line end or nothing.
bool startsWithWord(const char* text, std::size_t size, const char* word) {
  if (!startsWith(text, size, word)) return false;
  const std::size_t n = std::strlen(word);
  return size == n || text[n] == ' ' || text[n] == '\r' || text[n] == '\n';
}

// The reply code of a line: three digits, then a space, a hyphen or nothing.
int replyCode(const std::string& line) {
  if (line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i)
    if (!isAsciiDigit(line[i])) return -1;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

Capabilities readCapabilities(const std::string& line) {
  Capabilities offers;
  if (line.size() <= 4) return offers;
  // The keyword follows the code and its separator ("250-" or "250 ").
  const char* keyword = line.data() + 4;
  const std::size_t size = line.size() - 4;
  offers.startTls.anySpelling = startsWith(keyword, size, "STARTTLS");
  offers.startTls.asLibcurlReads = startsWith(keyword, size, "STARTTLS", true);
  offers.smtpUtf8.anySpelling = startsWithWord(keyword, size, "SMTPUTF8");
  offers.smtpUtf8.asLibcurlReads = startsWith(keyword, size, "SMTPUTF8", true);
  return offers;
}

int ServerReplies::received(const char* data, std::size_t size) {
  completed_ = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      completeLine();
    } else if (line_.size() < 4 * kMaxReply) {  // an endless line is not kept whole
      line_ += data[i];
    }
  }
  return completed_;
}

void ServerReplies::keep(const std::string& line) {
  // Each byte goes in only when the whole text still shows within the
  // bound (a byte that completes "\xHH" after a backslash widens that
  // backslash too); the first that no longer fits ends the text, so no
  // later, shorter one takes its place.
  const auto add = [this](char byte) {
    const std::size_t width = diagnosticGrowth(reply_, byte);
    if (replyShown_ + width > kMaxReply) {
      replyFull_ = true;
    } else {
      reply_ += byte;
      replyShown_ += width;
    }
  };
  if (!replyFull_ && !reply_.empty()) add(' ');
  for (std::size_t i = 0; !replyFull_ && i < line.size(); ++i) add(line[i]);
}

void ServerReplies::completeLine() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const int code = replyCode(line);
  if (code < 0) protocolError_ = true;
  const bool more = code >= 0 && line.size() > 3 && line[3] == '-';
  if (inEhloReply_ && code >= 0) noteOffers(readCapabilities(line));
  keep(line);
  if (more) return;
  if (inEhloReply_) ehloAnswered_ = true;
  inEhloReply_ = false;
  // The goodbye says nothing about the message; what came before it does.
  if (quitSent_) {
    startReply();
    return;
  }
  // A line that is no reply line at all still ends what the server said.
  last_ = std::move(reply_);
  startReply();
  lastCode_ = code < 0 ? 0 : code;
  if (replies_++ == 0) greeted_ = lastCode_ >= 200 && lastCode_ < 300;
  completed_ = lastCode_;
}

void ServerReplies::noteOffers(const Capabilities& line) {
  const auto add = [](Offer& offer, const Offer& more) {
    offer.anySpelling = offer.anySpelling || more.anySpelling;
    offer.asLibcurlReads = offer.asLibcurlReads || more.asLibcurlReads;
  };
  add(offers_.startTls, line.startTls);
  add(offers_.smtpUtf8, line.smtpUtf8);
  if (offers_.startTls.anySpelling) offeredStartTls_ = true;
}

void ServerReplies::startReply() {
  reply_.clear();
  replyShown_ = 0;
  replyFull_ = false;
}

void ServerReplies::sent(const char* data, std::size_t size) {
  // The verb only: what follows it (a login, say) is never copied.
  if (startsWithWord(data, size, "EHLO")) {
    inEhloReply_ = true;
    ehloAnswered_ = false;
    offers_ = {};
  } else if (startsWithWord(data, size, "STARTTLS")) {
    startTlsSent_ = true;
  } else if (startsWithWord(data, size, "MAIL")) {
    mailSent_ = true;
  } else if (startsWithWord(data, size, "QUIT")) {
    quitSent_ = true;
  }
}

}  // namespace envoi::delivery
