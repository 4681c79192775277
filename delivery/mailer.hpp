// The run's mailer: one message, sent to one recipient at a time, each on a
// connection of its own.
#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "delivery/body_form.hpp"
#include "delivery/mail_settings.hpp"
#include "delivery/transfer.hpp"
#include "delivery/trust_store.hpp"

namespace envoi::delivery {

// Made once per run, after libcurl's global set-up, and kept until the last
// recipient. It owns what the run's submissions share without sharing a
// connection: the settings, the body and how it travels (worked out here,
// once), the password to send, the name it greets servers with, the domain
// of its Message-IDs, the trusted certificates (loaded at the first TLS
// handshake, then reused) and the servers that did not answer in time.
class Mailer {
 public:
  // `bodyText` is the whole body file, empty when there is none; `password`
  // is what a login sends. One line of detail per failed recipient goes to
  // `diagnostics`, which must outlive the mailer.
  Mailer(MailSettings settings, std::string bodyText, std::string password,
         std::ostream& diagnostics, TransferLimits limits = {});
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  // Wipes the password.
  ~Mailer();

  // Submits the message to `recipient` on a new connection to the first of
  // `servers` that can be reached: the next one is tried only when the
  // previous one could not be reached, did not greet or failed TLS, before
  // any MAIL command, so that nothing is stored twice. Everything a transfer
  // needed is released before the next one starts. Returns true when a
  // server accepted the message. On failure `error` is replaced with the
  // reason: addressRefusal() (nothing is sent then),
  // "curl_easy_init failed", or libcurl's text for the last server's result;
  // all but the first two also write one line of detail to the diagnostics
  // stream, with the server's last refusal when there was one.
  bool send(const std::string& recipient, const std::vector<std::string>& servers,
            std::string& error);

  // "Invalid email address: " and the sender or `recipient` when either
  // cannot be used (delivery::addressRefusal: it cannot be put into an SMTP
  // command, or its domain has no ASCII form); nothing when both can. send() checks
  // this first; a caller may ask before looking the recipient up.
  std::optional<std::string> addressRefusal(const std::string& recipient) const;

  // Ends a transfer in flight as soon as libcurl allows once `*flag` is not
  // zero (a signal handler sets it). The flag must outlive the mailer.
  void stopWhen(const volatile std::sig_atomic_t* flag) noexcept { stop_ = flag; }

  // The name this mailer greets servers with.
  const std::string& ehloName() const noexcept { return ehloName_; }

 private:
  // How one connection ended.
  struct Attempt {
    bool accepted = false;
    bool tryNext = false;        // nothing can have been stored: another server may be tried
    std::string error;           // libcurl's text for the result
    std::string detail;          // the line for the diagnostics stream
    bool noStartTls = false;     // TLS was asked for; the server greeted without offering it
    CURLcode result = CURLE_OK;  // of the transfer, when one ran
  };
  // A step of setting up a transfer that libcurl refused.
  struct SetupFailure {
    const char* step = nullptr;  // nullptr: every step succeeded
    CURLcode code = CURLE_OK;
  };

  // The path each transfer reads the attachment from: the file itself, or a
  // copy made at the first call when it is no regular file (a pipe, say),
  // which can be read only once.
  const std::string& attachmentSource();
  Attempt attempt(const std::string& recipient, const std::string& server);
  Attempt connect(const std::string& recipient, const std::string& server, long tlsLevel);
  SetupFailure prepare(Transfer& transfer, const std::string& recipient, const std::string& server,
                       long tlsLevel);
  SetupFailure addParts(Transfer& transfer) const;
  Attempt outcome(const Transfer& transfer, CURLcode result) const;

  MailSettings settings_;
  std::string bodyText_;
  BodyForm body_;
  std::string password_;
  std::ostream& diagnostics_;
  TransferLimits limits_;
  std::string ehloName_;
  std::string messageIdDomain_;  // what every Message-ID of the run ends in
  TrustStore trust_;
  // Servers that timed out before greeting, with how that attempt ended.
  std::map<std::string, Attempt> silentServers_;
  // The copy of an attachment that is no regular file.
  struct Spool {
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();
    bool made = false;
    int fd = -1;
    std::string path;
    std::string failure;  // why the copy could not be made; empty when it was
  };
  Spool spool_;
  const volatile std::sig_atomic_t* stop_ = nullptr;
};

}  // namespace envoi::delivery
