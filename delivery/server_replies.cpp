// Reading SMTP replies line by line.
#include "delivery/server_replies.hpp"

#include <cctype>
#include <cstring>

namespace envoi::delivery {
namespace {

// True when `text` (of `size` bytes) begins with `word` (upper case), in any
// case.
bool startsWith(const char* text, std::size_t size, const char* word) {
  const std::size_t n = std::strlen(word);
  if (size < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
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
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// How lastReply() shows `byte`.
// Writes how `byte` shows into `out`; returns how many characters that is.
std::size_t shown(unsigned char byte, char (&out)[4]) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (byte == '\\') {
    out[0] = out[1] = '\\';
    return 2;
  }
  if (byte >= 0x20 && byte < 0x7F) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[byte >> 4];
  out[3] = kHex[byte & 0x0F];
  return 4;
}

}  // namespace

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
  // Each byte goes in with its whole escape or not at all; the first that no
  // longer fits ends the text, so no later, shorter one takes its place.
  const auto add = [this](const char* piece, std::size_t size) {
    if (reply_.size() + size > kMaxReply) {
      replyFull_ = true;
    } else {
      reply_.append(piece, size);
    }
  };
  if (!replyFull_ && !reply_.empty()) add(" ", 1);
  char piece[4];
  for (std::size_t i = 0; !replyFull_ && i < line.size(); ++i)
    add(piece, shown(static_cast<unsigned char>(line[i]), piece));
}

void ServerReplies::completeLine() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const int code = replyCode(line);
  if (code < 0) protocolError_ = true;
  const bool more = code >= 0 && line.size() > 3 && line[3] == '-';
  if (inEhloReply_ && code >= 0 && line.size() > 4) {
    const char* keyword = line.data() + 4;
    const std::size_t size = line.size() - 4;
    if (startsWith(keyword, size, "STARTTLS")) offeredStartTls_ = true;
    if (startsWithWord(keyword, size, "SMTPUTF8")) offeredSmtpUtf8_ = true;
  }
  keep(line);
  if (more) return;
  if (inStartTlsReply_ && code != 220) startTlsRefused_ = true;
  inStartTlsReply_ = false;
  inEhloReply_ = false;
  // The goodbye says nothing about the message; what came before it does.
  if (quitSent_) {
    reply_.clear();
    replyFull_ = false;
    return;
  }
  // A line that is no reply line at all still ends what the server said.
  last_ = std::move(reply_);
  reply_.clear();
  replyFull_ = false;
  lastCode_ = code < 0 ? 0 : code;
  if (replies_++ == 0) greeted_ = lastCode_ >= 200 && lastCode_ < 300;
  completed_ = lastCode_;
}

void ServerReplies::sent(const char* data, std::size_t size) {
  // The verb only: what follows it (a login, say) is never copied.
  if (startsWithWord(data, size, "EHLO")) {
    inEhloReply_ = true;
  } else if (startsWithWord(data, size, "STARTTLS")) {
    inStartTlsReply_ = true;
  } else if (startsWithWord(data, size, "MAIL")) {
    mailSent_ = true;
  } else if (startsWithWord(data, size, "QUIT")) {
    quitSent_ = true;
  }
}

}  // namespace envoi::delivery
