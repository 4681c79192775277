// The run's mailer: one message, sent to one recipient at a time, each on a
// connection of its own.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "credentials/wipe_text.hpp"
#include "delivery/mail_settings.hpp"
#include "delivery/message/attachment_source.hpp"
#include "delivery/message/message_template.hpp"
#include "delivery/routing/dane_lookup.hpp"
#include "delivery/routing/dane_rules.hpp"
#include "delivery/routing/server_choice.hpp"
#include "delivery/routing/sts_delivery.hpp"
#include "delivery/smtp/host_facts.hpp"
#include "delivery/smtp/tls_decision.hpp"
#include "delivery/smtp/transfer.hpp"
#include "delivery/smtp/transfer_verdict.hpp"
#include "delivery/stop_flag.hpp"
#include "tls/trust_store.hpp"

namespace envoi::delivery {

// Made once per run, after libcurl's global set-up, and kept until the last
// recipient. It conducts each recipient's submission: which server next
// (ServerChoice over the run's ServerMemory), what TLS each connection gets
// (decideTls), one Transfer per connection, built from the run's
// MessageTemplate, HostFacts, AttachmentSource and TrustStore, and what it
// came to (judgeTransfer). It holds the password to send, and
// wipes it when it goes.
class Mailer {
 public:
  // `bodyText` is the whole body file, empty when there is none; `password`
  // is what a login sends. One line of detail per failed recipient goes to
  // `diagnostics`, which must outlive the mailer.
  // Once `*stop` is not zero (a signal handler sets it; it must outlive the
  // mailer), every wait ends as soon as it can: a lookup, a transfer in
  // flight (as soon as libcurl allows), and no further server is tried.
  Mailer(MailSettings settings, std::string bodyText, std::string password,
         std::ostream& diagnostics, const StopFlag* stop = nullptr);
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // Submits the message to `recipient`, an address that checkAddress()
  // did not refuse, on a new connection to the first
  // address of `servers` (names, best first; each name's addresses in the
  // resolver's order) that can be reached: the next address is tried only
  // when the previous one could not be reached, did not greet or failed TLS,
  // before any MAIL command, so that nothing is stored twice; within the
  // ServerLimits, and never an address that did not answer earlier in the
  // run. Everything a transfer needed is released before the next one
  // starts. Done when a server accepted the message. A stop that came
  // before any connection gives Failure::stop(). Else the Failure's error is
  // the reason: "curl_easy_init failed", "Server does not offer SMTPUTF8: "
  // and the server, "Server does not offer SMTPUTF8 in upper case: " or
  // "Server does not offer STARTTLS in upper case: " and the server (offered
  // only in a spelling libcurl does not act on, where libcurl must act), or
  // libcurl's text for the last server's result; all but the first also write one
  // line of detail (the Failure's detail) to the diagnostics stream, with
  // the server's last refusal when there was one. Every line written there
  // is shown as diagnosticText shows it.
  Result<void> send(const std::string& recipient, const std::vector<std::string>& servers);

  // "Invalid email address: " and the sender or `recipient` when either
  // cannot be used (delivery::checkAddress: it cannot be put into an SMTP
  // command or a header line, or its domain has no ASCII form), as a
  // Failure without detail; done when both can. The sender is checked once, when the mailer is
  // made; the caller asks for each recipient once, before looking it up and sending.
  Result<void> checkAddress(const std::string& recipient) const;

 private:
  // How TLS went with this recipient's servers so far.
  struct TlsMemory {
    // The first server whose upgrade before the login failed (isLoginUpgradeFailure).
    std::optional<Outcome> loginUpgradeFailure;
  };

  // One connection: how it ended, and whether it had verified TLS, or what
  // that lacked (stsTlsShortfall's).
  struct Connection {
    Outcome outcome;
    Result<void> verifiedTls;
    tls::CertificateVerdict certificate;  // of its last handshake
  };

  // send's work once the policy is known: what verified TLS lacked on each
  // connection goes into `shortfalls`, under the exchanger it was made to.
  Result<void> deliver(const std::string& recipient, const DanePlan& plan,
                       std::vector<StsShortfall>& shortfalls);
  // The TLS settings of the connections to `exchanger` under `plan`: DANE's
  // where its records decide, else the policy's or the run's.
  TlsSettings settingsFor(const std::string& exchanger, const DanePlan& plan) const;
  // The connections to one address, as decideTls plans them under `settings`,
  // each one's shortfall added to `shortfalls`.
  Outcome attempt(const std::string& recipient, const ServerAddress& place,
                  const TlsSettings& settings, TlsMemory& tls,
                  std::vector<StsShortfall>& shortfalls);
  // What DANE and `recipient`'s domain's MTA-STS policy make of
  // `exchangers`, for direct delivery (or why they leave none); the
  // exchangers as they are otherwise.
  Result<DanePlan> planFor(const std::string& recipient,
                           const std::vector<std::string>& exchangers);
  // The addresses a connection to `name` dials: the validated ones where
  // DANE decides for it, else the system resolver's.
  Result<std::vector<std::string>> addressesOf(const std::string& name) const;
  Connection transferTo(const std::string& recipient, const ServerAddress& place,
                        const ConnectionPlan& plan);
  Result<void> prepare(Transfer& transfer, const std::string& recipient, const ServerAddress& place,
                       const ConnectionPlan& plan);
  Result<void> addParts(Transfer& transfer) const;
  // What the finished transfer showed, for judgeTransfer.
  TransferFacts factsOf(const Transfer& transfer, const ServerAddress& place,
                        CURLcode result) const;
  // The summary's reason and the diagnostics line once no server is left.
  Failure fail(const ServerChoice& choice, std::optional<Outcome> last) const;
  bool stopped() const noexcept { return stopRequested(stop_); }
  // Writes `line` to the diagnostics stream, as diagnosticText shows it.
  void report(const std::string& line) const;
  // Once per run, after a connection that only tried TLS: that the run's
  // certificate store did not load, if it did not (a demanded connection's
  // failure says so itself).
  void reportStoreNotLoaded();

  const StopFlag* stop_;  // first: the members below read it
  // Taken over before anything that can fail is made, so that a mailer that
  // cannot be made wipes it too; wiped when the mailer goes.
  credentials::SecretText password_;
  MailSettings settings_;
  TlsSettings tls_;
  Result<void> senderCheck_;
  HostFacts host_;
  MessageTemplate message_;
  std::ostream& diagnostics_;
  const TransferLimits limits_{};
  tls::TrustStore trust_;
  bool storeNotLoadedReported_ = false;
  // Addresses that did not answer, names without address.
  ServerMemory servers_;
  // The recipient domains' MTA-STS policies (direct delivery only).
  StsPolicies policies_;
  // The run's DNSSEC validator and what it said (direct delivery only).
  DaneLookups dane_;
  // The validated addresses of exchangers under DANE, by name.
  std::map<std::string, std::vector<std::string>> validated_;
  // Where each transfer reads the attachment from; made at the first transfer
  // that has one, once the stop flag is known.
  std::optional<AttachmentSource> attachment_;
};

}  // namespace envoi::delivery
