// Reading SMTP replies line by line.
#include "delivery/server_replies.hpp"

#include <cctype>
#include <cstring>

namespace envoi::delivery {
namespace {

bool startsWithWord(const std::string& text, const char* word) {
  const std::size_t n = std::strlen(word);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return text.size() == n || text[n] == ' ' || text[n] == '\r' || text[n] == '\n';
}

// The reply code of a line: three digits, then a space, a hyphen or nothing.
int replyCode(const std::string& line) {
  if (line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string printable(const std::string& line) {
  std::string out;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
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

void ServerReplies::completeLine() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const int code = replyCode(line);
  const bool more = code >= 0 && line.size() > 3 && line[3] == '-';
  if (inEhloReply_ && code >= 0 && line.size() > 4 && startsWithWord(line.substr(4), "STARTTLS"))
    offeredStartTls_ = true;
  if (inEhloReply_ && code >= 0 && line.size() > 4 && startsWithWord(line.substr(4), "SMTPUTF8"))
    offeredSmtpUtf8_ = true;
  if (code < 0) protocolError_ = true;
  if (reply_.size() < kMaxReply) {
    if (!reply_.empty()) reply_ += ' ';
    reply_ += printable(line);
  }
  if (more) return;
  // The goodbye says nothing about the message; what came before it does.
  if (quitSent_) {
    reply_.clear();
    return;
  }
  // A line that is no reply line at all still ends what the server said.
  last_ = reply_.substr(0, kMaxReply);
  reply_.clear();
  lastCode_ = code < 0 ? 0 : code;
  if (replies_++ == 0) greeted_ = lastCode_ >= 200 && lastCode_ < 300;
  inEhloReply_ = false;
  completed_ = lastCode_;
}

void ServerReplies::sent(const char* data, std::size_t size) {
  // The verb only: what follows it (a login, say) is never copied.
  const std::string command(data, size < 5 ? size : 5);
  if (startsWithWord(command, "EHLO")) {
    inEhloReply_ = true;
  } else if (startsWithWord(command, "MAIL")) {
    mailSent_ = true;
  } else if (startsWithWord(command, "QUIT")) {
    quitSent_ = true;
  }
}

}  // namespace envoi::delivery
