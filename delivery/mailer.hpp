// The run's mailer: one message, sent to one recipient at a time, each on a
// connection of its own.
#pragma once

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "delivery/mail_settings.hpp"
#include "delivery/body_form.hpp"
#include "delivery/trust_store.hpp"

namespace envoi::delivery {

class Transfer;

// Made once per run, after libcurl's global set-up, and kept until the last
// recipient. It owns what the run's submissions share without sharing a
// connection: the settings, the body's wire form (made here, once), the
// password to send and the trusted certificates (loaded at the first TLS
// handshake, then reused).
class Mailer {
 public:
  // `bodyText` is the whole body file, empty when there is none; `password`
  // is what a login sends. Failures of send() and one line of detail each
  // go to `diagnostics`, which must outlive the mailer.
  Mailer(MailSettings settings, const std::string& bodyText, std::string password,
         std::ostream& diagnostics);
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // Submits the message to `recipient` on a new connection to the first of
  // `servers` that can be reached; everything the transfer needed is
  // released before it returns. Returns true when the server accepted it. On failure `error` is replaced with the
  // reason: "Invalid email address: " and the address when the sender or
  // recipient holds a control byte (nothing is sent then), "curl_easy_init
  // failed", or libcurl's text for the result; all but the first two also
  // write one line of detail to the diagnostics stream.
  bool send(const std::string& recipient, const std::vector<std::string>& servers,
            std::string& error);

  // Ends a transfer in flight as soon as libcurl allows once `*flag` is not
  // zero (a signal handler sets it). The flag must outlive the mailer.
  void stopWhen(const volatile std::sig_atomic_t* flag) noexcept { stop_ = flag; }

 private:
  // A step of setting up a transfer that libcurl refused.
  struct SetupFailure {
    const char* step = nullptr;  // nullptr: every step succeeded
    CURLcode code = CURLE_OK;
  };

  bool checkAddresses(const std::string& recipient, std::string& error) const;
  bool openAttachment(Transfer& transfer, std::string& error);
  SetupFailure prepare(Transfer& transfer, const std::string& recipient, const std::string& server);
  SetupFailure addParts(Transfer& transfer) const;
  bool perform(Transfer& transfer, std::string& error);

  MailSettings settings_;
  BodyForm body_;
  std::string password_;
  std::ostream& diagnostics_;
  TrustStore trust_;
  const volatile std::sig_atomic_t* stop_ = nullptr;
};

}  // namespace envoi::delivery
