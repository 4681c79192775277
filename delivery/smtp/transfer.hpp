// One connection's libcurl transfer and everything it owns: the easy handle,
// its error buffer, the recipient and header lists, the MIME tree, the
// readers the tree reads from and what the server said.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "delivery/curl/curl_handles.hpp"
#include "delivery/message/attachment_stream.hpp"
#include "delivery/message/body_form.hpp"
#include "delivery/smtp/server_replies.hpp"
#include "delivery/smtp/tls_decision.hpp"
#include "delivery/smtp/transfer_deadlines.hpp"
#include "delivery/smtp/transfer_guard.hpp"
#include "delivery/smtp/transfer_limits.hpp"
#include "delivery/stop_flag.hpp"
#include "tls/trust_store.hpp"

namespace envoi::delivery {

class Transfer {
 public:
  // Makes the easy handle; valid() is false when libcurl could not.
  Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Releases the lists and the MIME tree, then the handle that uses them;
  // the order is written out in its body, once.
  ~Transfer();

  bool valid() const noexcept { return handle_ != nullptr; }
  CURL* handle() const noexcept { return handle_.get(); }

  // Every setter is done, or fails as setupStep says, naming its step, with
  // the code of the first libcurl call that failed (CURLE_OUT_OF_MEMORY when
  // a list or MIME call returned nothing); a transfer whose setter failed
  // must not be performed.

  // The URL, on a new connection that is closed after the transfer, within
  // `limits`; no proxy, whatever the environment says; no signal handlers
  // around socket calls. Ends the transfer
  // early once `*stop` is not zero (when given). TLS as `tls` says (the
  // login itself is setLogin's): with demandStartTls, an EHLO reply before
  // the upgrade that offers STARTTLS only in a spelling libcurl does not act
  // on (so that libcurl would not upgrade) ends the transfer with
  // EarlyEnd::StartTlsUnread; with guardLogin, an EHLO reply that offers
  // STARTTLS in any form shuts the connection before the login can go out,
  // and the transfer ends with EarlyEnd::StartTlsOffered.
  Result<void> setConnection(const std::string& url, const ConnectionPlan& tls,
                             const TransferLimits& limits, const StopFlag* stop);
  // Connects to `address` (numeric; IPv6 without brackets) for `host` on
  // `port`, where `host` is the URL's host name; does nothing for a URL
  // whose host is the address itself.
  Result<void> pinAddress(const std::string& host, std::int32_t port, const std::string& address);
  Result<void> setLogin(const std::string& user, const std::string& password);
  // For an envelope that needs SMTPUTF8: a server that does not offer it
  // gets no MAIL command; the transfer ends with EarlyEnd::NoSmtpUtf8, or
  // with EarlyEnd::SmtpUtf8Unread when the offer is in a spelling libcurl
  // does not act on (it would send MAIL without the SMTPUTF8 parameter).
  void requireSmtpUtf8() noexcept { guard_.smtpUtf8 = true; }
  // MAIL FROM and the one RCPT TO.
  Result<void> setEnvelope(const std::string& sender, const std::string& recipient);
  Result<void> setHeaders(const std::vector<std::string>& lines);

  // The stream addAttachmentPart reads, positioned at its start; it must
  // outlive the transfer.
  void useAttachment(AttachmentStream* stream) noexcept { attachment_ = stream; }
  // Parts of the MIME tree, in the order they are added; setParts() hands the
  // tree to the handle, also when it holds no part. The body text is read
  // as `form` says while the message is sent; it must outlive the transfer.
  Result<void> addTextPart(const std::string& text, const BodyForm& form);
  // `disposition` is the part's whole Content-Disposition line.
  Result<void> addAttachmentPart(const std::string& disposition, const std::string& type);
  Result<void> setParts();

  // Where the TLS checks of the transfer's connections (TrustStore::applyTo)
  // keep their state and verdict, made anew for `check`; it lasts as long as
  // the transfer, which outlives its connections.
  tls::TrustStore::Checking& tlsChecking(tls::TrustStore::Check check) {
    return checking_.emplace(check);
  }
  // ... checked by `dane`'s records (TrustStore::Check::dane).
  tls::TrustStore::Checking& tlsChecking(const tls::DaneCheck& dane) {
    return checking_.emplace(dane);
  }

  CURLcode perform();

  // The verdict of the last TLS handshake that completed; none without one.
  tls::CertificateVerdict certificate() const {
    return checking_ ? checking_->verdict() : tls::CertificateVerdict{};
  }

  // libcurl's detail text for the last failure; empty when it left none.
  const char* detail() const noexcept { return errorBuffer_; }
  // Done, or why the attachment's file could not be read or rewound, which
  // ended the transfer (a stop that ended the reading is not kept here).
  const Result<void>& attachmentRead() const noexcept { return attachmentRead_; }
  const ServerReplies& replies() const noexcept { return replies_; }
  EarlyEnd earlyEnd() const noexcept { return earlyEnd_; }

 private:
  // Reads the body text of a part; tells the transfer when the last part ends.
  struct TextReader {
    Transfer* transfer = nullptr;
    std::unique_ptr<BodyStream> stream;
  };

  static int onDebug(CURL* handle, curl_infotype type, char* data, std::size_t size, void* self);
  // Ends the transfer when what the server offered so far rules out what it needs.
  void judgeOffers();
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
  static int onPreRequest(void* self, char*, char*, int, int);
  static int onSocket(void* self, curl_socket_t socket, curlsocktype purpose);
  static std::size_t readText(char* buffer, std::size_t size, std::size_t count, void* reader);
  static int rewindText(void* reader, curl_off_t offset, int origin);
  static std::size_t readAttachment(char* buffer, std::size_t size, std::size_t count, void* self);
  static int rewindAttachment(void* self, curl_off_t offset, int origin);

  curl_mimepart* addPart();
  // The message has been handed over whole.
  void messageSent();
  // True when the low-speed rule counts what the server acknowledged,
  // decided once per transfer: where the system has no such count, the
  // bytes handed over.
  bool countsAcknowledged();
  // Why the transfer must end now, or EarlyEnd::None.
  EarlyEnd dueEnd(curl_off_t uploaded);

  AttachmentStream* attachment_ = nullptr;  // borrowed
  Result<void> attachmentRead_;
  TextReader text_;
  ServerReplies replies_;
  const StopFlag* stop_ = nullptr;
  const void* lastReader_ = nullptr;  // the callback data of the last part added
  TransferGuard guard_;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  EarlyEnd earlyEnd_ = EarlyEnd::None;
  TransferDeadlines deadlines_;     // on steady_clock's time
  std::optional<bool> countAcked_;  // see countsAcknowledged()
  std::optional<tls::TrustStore::Checking> checking_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  CurlEasy handle_;
  CurlMime mime_;
  CurlSlist headers_;
  CurlSlist recipients_;
  CurlSlist pinned_;
};

}  // namespace envoi::delivery
