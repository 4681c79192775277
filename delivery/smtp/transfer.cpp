// Building and running one libcurl SMTP transfer, every call checked.
#include "delivery/smtp/transfer.hpp"

#include <algorithm>
#include <chrono>

#include "delivery/curl/curl_codes.hpp"
#include "platform/sockets.hpp"
#include "platform/tcp_progress.hpp"

namespace envoi::delivery {

namespace {

// Gives the part its own header lines; the part takes the list over.
CURLcode setPartHeaders(curl_mimepart* part, const std::vector<std::string>& lines) {
  CurlSlist list;
  for (const std::string& line : lines)
    if (!appendLine(list, line)) return CURLE_OUT_OF_MEMORY;
  const CURLcode code = curl_mime_headers(part, list.get(), 1);
  if (code == CURLE_OK) list.release();
  return code;
}

}  // namespace

Transfer::Transfer() : handle_(curl_easy_init()) {}

Transfer::~Transfer() {
  pinned_.reset();
  recipients_.reset();
  headers_.reset();
  mime_.reset();
  handle_.reset();
}

Result<void> Transfer::setConnection(const std::string& url, const ConnectionPlan& tls,
                                     const TransferLimits& limits, const StopFlag* stop) {
  deadlines_ = TransferDeadlines(limits);
  stop_ = stop;
  guard_.demandStartTls = tls.demandStartTls;
  guard_.guardLogin = tls.guardLogin;
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  // No signal handlers swapped around every socket call: the resolver is
  // threaded and sends are MSG_NOSIGNAL, so SIGPIPE and SIGALRM stay unused.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Every recipient gets a connection of its own, used for nothing else.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Straight to the server, whatever proxy the environment names (all_proxy,
  // smtp_proxy, smtps_proxy...): the command line is the whole configuration.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (code == CURLE_OK && tls.level != CURLUSESSL_NONE)
    code = curl_easy_setopt(h, CURLOPT_USE_SSL, tls.level);
  // Encryption whatever the certificate: libcurl's checks are off (the
  // run's trust store records its own verdict, see TrustStore::Check). The
  // name alone unchecked where TLSA records decide what names count.
  if (code == CURLE_OK && !tls.verifyPeer)
    code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  if (code == CURLE_OK && !tls.verifyHost)
    code = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  // libcurl's own reply limit is only the outer bound: the transfer's
  // deadlines, checked in the progress callback, are the real ones. It runs
  // from the message's handing over, while the server may still be taking
  // the send buffer's megabytes at the low speed, for hours: a day.
  const long longest =
      std::max({limits.replySeconds, limits.finalReplySeconds, limits.quitSeconds, 24L * 60 * 60});
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, longest + 1);
  // The dialogue, as libcurl reports it, is how the server's reasons and the
  // stage the transfer reached become known.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPreRequest);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
  return setupStep("server", code);
}

Result<void> Transfer::pinAddress(const std::string& host, std::int32_t port,
                                  const std::string& address) {
  if (host == address || host == "[" + address + "]") return {};
  const bool ipv6 = address.find(':') != std::string::npos;
  const std::string entry =
      host + ":" + std::to_string(port) + ":" + (ipv6 ? "[" + address + "]" : address);
  if (!appendLine(pinned_, entry)) return setupStep("server address", CURLE_OUT_OF_MEMORY);
  return setupStep("server address",
                   curl_easy_setopt(handle_.get(), CURLOPT_RESOLVE, pinned_.get()));
}

Result<void> Transfer::setLogin(const std::string& user, const std::string& password) {
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_USERNAME, user.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_PASSWORD, password.c_str());
  return setupStep("login", code);
}

Result<void> Transfer::setEnvelope(const std::string& sender, const std::string& recipient) {
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_MAIL_FROM, sender.c_str());
  if (code != CURLE_OK) return setupStep("envelope", code);
  if (!appendLine(recipients_, recipient)) return setupStep("envelope", CURLE_OUT_OF_MEMORY);
  return setupStep("envelope",
                   curl_easy_setopt(handle_.get(), CURLOPT_MAIL_RCPT, recipients_.get()));
}

Result<void> Transfer::setHeaders(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!appendLine(headers_, line)) return setupStep("header lines", CURLE_OUT_OF_MEMORY);
  return setupStep("header lines",
                   curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get()));
}

curl_mimepart* Transfer::addPart() {
  if (!mime_) mime_.reset(curl_mime_init(handle_.get()));
  return mime_ ? curl_mime_addpart(mime_.get()) : nullptr;
}

Result<void> Transfer::addTextPart(const std::string& text, const BodyForm& form) {
  curl_mimepart* part = addPart();
  if (part == nullptr) return setupStep("body part", CURLE_OUT_OF_MEMORY);
  text_.transfer = this;
  text_.stream = std::make_unique<BodyStream>(text, form);
  lastReader_ = &text_;
  CURLcode code = curl_mime_data_cb(part, -1, readText, rewindText, nullptr, &text_);
  if (code == CURLE_OK) code = curl_mime_type(part, form.contentType.c_str());
  if (code == CURLE_OK)
    code = setPartHeaders(part, {"Content-Transfer-Encoding: " + form.transferEncoding});
  return setupStep("body part", code);
}

Result<void> Transfer::addAttachmentPart(const std::string& disposition, const std::string& type) {
  curl_mimepart* part = addPart();
  if (part == nullptr) return setupStep("attachment part", CURLE_OUT_OF_MEMORY);
  lastReader_ = this;
  // Encoded by the stream in large blocks: libcurl's own encoder reads the
  // file a few hundred bytes at a time, each costing a send() of its own.
  CURLcode code = curl_mime_data_cb(part, -1, readAttachment, rewindAttachment, nullptr, this);
  if (code == CURLE_OK) code = curl_mime_type(part, type.c_str());
  // The name goes only in the given disposition, never raw as libcurl would put it.
  if (code == CURLE_OK)
    code = setPartHeaders(part, {disposition, "Content-Transfer-Encoding: base64"});
  return setupStep("attachment part", code);
}

Result<void> Transfer::setParts() {
  if (!mime_) mime_.reset(curl_mime_init(handle_.get()));
  if (!mime_) return setupStep("message parts", CURLE_OUT_OF_MEMORY);
  return setupStep("message parts", curl_easy_setopt(handle_.get(), CURLOPT_MIMEPOST, mime_.get()));
}

CURLcode Transfer::perform() { return curl_easy_perform(handle_.get()); }

void Transfer::messageSent() {
  deadlines_.messageHandedOver(std::chrono::steady_clock::now(), countsAcknowledged());
}

bool Transfer::countsAcknowledged() {
  if (!countAcked_) countAcked_ = platform::sendProgress(socket_).has_value();
  return *countAcked_;
}

EarlyEnd Transfer::dueEnd(curl_off_t uploaded) {
  TransferCheck check;
  check.stopped = stopRequested(stop_);
  check.protocolError = replies_.protocolError();
  check.handedOver = static_cast<std::uint64_t>(uploaded);
  if (deadlines_.sending() && !check.stopped && !check.protocolError && countsAcknowledged()) {
    check.countsAcknowledged = true;
    check.answered = replies_.lastCode() != 354;
    if (!check.answered) {
      if (const auto progress = platform::sendProgress(socket_))
        check.count = TransferCheck::Count{progress->acknowledged, progress->unacknowledged};
    }
  }
  return deadlines_.dueEnd(std::chrono::steady_clock::now(), check);
}

int Transfer::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  if (type == CURLINFO_HEADER_IN) {
    const int code = transfer->replies_.received(data, size);
    transfer->judgeOffers();
    transfer->deadlines_.replyReceived(code, transfer->replies_.quitSent());
  } else if (type == CURLINFO_HEADER_OUT) {
    transfer->replies_.sent(data, size);
    transfer->deadlines_.commandSent(std::chrono::steady_clock::now(),
                                     transfer->replies_.quitSent());
  }
  return 0;
}

void Transfer::judgeOffers() {
  if (earlyEnd_ != EarlyEnd::None) return;
  earlyEnd_ = guardEnd(GuardPoint::Reply, guard_, replies_);
  // libcurl sends the login as soon as the reply is complete: with the
  // connection shut, not one byte of it leaves.
  if (earlyEnd_ == EarlyEnd::StartTlsOffered && socket_ != CURL_SOCKET_BAD)
    platform::shutdownSocket(socket_);
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(self);
  if (transfer->earlyEnd_ == EarlyEnd::None) transfer->earlyEnd_ = transfer->dueEnd(uploaded);
  return transfer->earlyEnd_ == EarlyEnd::None ? 0 : 1;
}

int Transfer::onPreRequest(void* self, char*, char*, int, int) {
  // Called once the server greeted and answered EHLO (and TLS and the login
  // are done), before MAIL.
  auto* transfer = static_cast<Transfer*>(self);
  // Whatever an earlier check found, no MAIL goes out after it.
  if (transfer->earlyEnd_ == EarlyEnd::None)
    transfer->earlyEnd_ = guardEnd(GuardPoint::BeforeMail, transfer->guard_, transfer->replies_);
  return transfer->earlyEnd_ == EarlyEnd::None ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int Transfer::onSocket(void* self, curl_socket_t socket, curlsocktype) {
  static_cast<Transfer*>(self)->socket_ = socket;
  return CURL_SOCKOPT_OK;
}

std::size_t Transfer::readText(char* buffer, std::size_t size, std::size_t count, void* reader) {
  auto* text = static_cast<TextReader*>(reader);
  const std::size_t n = text->stream->read(buffer, size * count);
  if (n == 0 && text->transfer->lastReader_ == text) text->transfer->messageSent();
  return n;
}

int Transfer::rewindText(void* reader, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<TextReader*>(reader)->stream->rewind();
  return CURL_SEEKFUNC_OK;
}

std::size_t Transfer::readAttachment(char* buffer, std::size_t size, std::size_t count,
                                     void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const Result<std::size_t> copied = transfer->attachment_->read(buffer, size * count);
  if (!copied) {
    // A stop while a pipe is awaited ends the transfer as the progress check would.
    if (!copied.failure().stopped) transfer->attachmentRead_ = copied.failure();
    return CURL_READFUNC_ABORT;
  }
  if (*copied == 0 && transfer->lastReader_ == transfer) transfer->messageSent();
  return *copied;
}

int Transfer::rewindAttachment(void* self, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  auto* transfer = static_cast<Transfer*>(self);
  const Result<void> rewound = transfer->attachment_->rewind();
  if (rewound) return CURL_SEEKFUNC_OK;
  if (!rewound.failure().stopped) transfer->attachmentRead_ = rewound.failure();
  return CURL_SEEKFUNC_FAIL;
}

}  // namespace envoi::delivery
