// Each recipient's submission as a short sequence of named steps.
#include "delivery/mailer.hpp"

#include "delivery/curl/curl_codes.hpp"
#include "delivery/message/address_rules.hpp"
#include "delivery/message/attachment_part.hpp"
#include "delivery/message/shown_text.hpp"
#include "delivery/routing/host_addresses.hpp"
#include "delivery/routing/sts_fetch.hpp"
#include "delivery/routing/txt_records.hpp"
#include "delivery/smtp/dane_outcome.hpp"
#include "delivery/smtp/server_url.hpp"

namespace envoi::delivery {
namespace {

// The ASCII form of the recipient's domain, as DANE's texts name it.
std::string recipientDomain(const std::string& recipient) {
  const std::optional<std::string> written = addressDomain(recipient);
  const std::optional<std::string> domain = written ? asciiDomain(*written) : std::nullopt;
  return domain ? *domain : written.value_or("");
}

}  // namespace

Mailer::Mailer(MailSettings settings, std::string bodyText, std::string password,
               std::ostream& diagnostics, const StopFlag* stop)
    : stop_(stop),
      password_(std::move(password)),
      settings_(std::move(settings)),
      tls_(tlsSettingsOf(settings_)),
      senderCheck_(delivery::checkAddress(settings_.sender)),
      host_(localHostFacts(settings_.sender, stop_)),
      message_(settings_, std::move(bodyText), host_.messageIdDomain),
      diagnostics_(diagnostics),
      servers_([this](const std::string& name) { return addressesOf(name); }),
      policies_(StsSources{
          [this](const std::string& name) { return txtRecords(name, stop_); },
          [this](const std::string& domain) { return fetchStsPolicyText(domain, trust_, stop_); }}),
      dane_(stop_, settings_.port) {}

Result<void> Mailer::send(const std::string& recipient, const std::vector<std::string>& servers) {
  for (const std::string& server : servers) {
    // Never echoed: a mistyped login or password may be part of it.
    if (!isServerAddress(server)) {
      const Failure invalid{curl_easy_strerror(CURLE_URL_MALFORMAT),
                            "Invalid host: not a host name, an IPv4 address or an IPv6 address "
                            "in brackets"};
      report(invalid.detail);
      return invalid;
    }
  }
  const Result<DanePlan> plan = planFor(recipient, servers);
  if (!plan) {
    // A stop while the validator was asked has no line of its own.
    if (!plan.failure().detail.empty()) report(plan.failure().detail);
    return plan.failure();
  }
  std::vector<StsShortfall> shortfalls;
  Result<void> sent = deliver(recipient, *plan, shortfalls);
  if (plan->sts.testing) {
    if (const auto note = stsTestingNote(plan->sts.domain, plan->sts.notInMx, shortfalls))
      report(*note);
  }
  return sent;
}

TlsSettings Mailer::settingsFor(const std::string& exchanger, const DanePlan& plan) const {
  // An enforced policy demands verified TLS on every connection, as --secure does.
  TlsSettings settings = tls_;
  if (plan.sts.demandTls) settings.demanded = true;
  const auto found = plan.verdicts.find(exchanger);
  if (found == plan.verdicts.end()) return settings;
  // Records that authenticate the server stand in for the authorities; the
  // ones that cannot still demand TLS, checked as strictly as asked otherwise.
  if (found->second.mode == DaneMode::authenticated) {
    settings.dane = found->second.check;
  } else if (found->second.mode == DaneMode::encryptOnly && !settings.demanded) {
    settings.encryptOnly = true;
  }
  return settings;
}

Result<void> Mailer::deliver(const std::string& recipient, const DanePlan& plan,
                             std::vector<StsShortfall>& shortfalls) {
  ServerChoice choice(plan.sts.exchangers, settings_.port, servers_);
  TlsMemory tls;
  std::optional<Outcome> last;
  while (!stopped()) {
    const std::optional<ServerAddress> place = choice.next();
    if (!place) break;
    last = attempt(recipient, *place, settingsFor(place->name, plan), tls, shortfalls);
    if (last->isAccepted) return {};
    choice.record(last->greeted, unreachable(*last) ? std::optional(last->why) : std::nullopt);
    if (!last->tryNext) break;
  }
  return fail(choice, std::move(last));
}

Failure Mailer::fail(const ServerChoice& choice, std::optional<Outcome> last) const {
  // Stopped before a connection was made (while an address was looked up).
  if (!last && stopped()) return Failure::stop();
  if (!last) {
    // Nothing was tried: every place was passed over.
    const auto& skipped = choice.skipped();
    last = skipped ? Outcome::refused(*skipped)
                   : Outcome::refused(
                         {curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST), "No server to send to"});
  }
  if (!last->why.detail.empty()) report(last->why.detail);
  return last->why;
}

void Mailer::report(const std::string& line) const {
  // The line holds words from elsewhere (libcurl's, the server's, a file
  // name): none of their bytes may act on the terminal.
  diagnostics_ << diagnosticText(line) << "\n" << std::flush;
}

void Mailer::reportStoreNotLoaded() {
  const Result<void> loaded = trust_.loaded();
  if (storeNotLoadedReported_ || loaded) return;
  storeNotLoadedReported_ = true;
  report("Certificate store not loaded (" + loaded.failure().error +
         "): no certificate can be verified; TLS that is not demanded goes on unverified");
}

Result<void> Mailer::checkAddress(const std::string& recipient) const {
  // A control byte, "<", ">" or white space would end the address early in
  // the SMTP command and start something else; a domain without an ASCII
  // form cannot be named in the envelope or the header lines.
  if (!senderCheck_) return senderCheck_;
  return delivery::checkAddress(recipient);
}

Result<DanePlan> Mailer::planFor(const std::string& recipient,
                                 const std::vector<std::string>& exchangers) {
  // A relay the user names is the user's choice; only a recipient's own
  // exchangers answer to its domain's records and policy.
  const std::optional<std::string> written = addressDomain(recipient);
  const std::optional<std::string> domain = written ? asciiDomain(*written) : std::nullopt;
  if (!settings_.direct || !domain || stopped()) {
    DanePlan plan;
    plan.sts.exchangers = exchangers;
    return plan;
  }
  const std::optional<StsPolicy>& policy = policies_.policyOf(*domain);
  Result<std::optional<DaneFacts>> facts = dane_.factsOf(*domain, exchangers);
  if (!facts) return facts.failure();
  std::map<std::string, DaneVerdict> verdicts;
  bool mxSecure = false;
  if (*facts) {
    mxSecure = (*facts)->mxSecure;
    const std::optional<std::string> named = mxSecure ? domain : std::nullopt;
    for (const auto& [exchanger, fact] : (*facts)->exchangers) {
      DaneVerdict verdict = judgeDane(exchanger, fact, named);
      if (verdict.mode == DaneMode::none) continue;
      if (verdict.mode != DaneMode::unusable) validated_.emplace(exchanger, verdict.addresses);
      verdicts.emplace(exchanger, std::move(verdict));
    }
  }
  return planDaneDelivery(policy, *domain, exchangers, mxSecure, std::move(verdicts));
}

Result<std::vector<std::string>> Mailer::addressesOf(const std::string& name) const {
  const auto found = validated_.find(name);
  if (found == validated_.end()) return hostAddresses(name, stop_);
  if (found->second.empty())
    return Failure{curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST),
                   "Could not resolve host: " + name + " (no validated address)"};
  return found->second;
}

Outcome Mailer::attempt(const std::string& recipient, const ServerAddress& place,
                        const TlsSettings& settings, TlsMemory& tls,
                        std::vector<StsShortfall>& shortfalls) {
  std::optional<Outcome> last;
  std::optional<ConnectionTls> previous;
  for (;;) {
    const TlsDecision next = decideTls(settings, {tls.loginUpgradeFailure.has_value()}, previous);
    if (next.step == TlsStep::KeepOutcome) return *last;
    if (next.step == TlsStep::EarlierFailure) {
      // The earlier server's verdict; this address's shortfalls are its own.
      Outcome failed = *tls.loginUpgradeFailure;
      failed.tryNext = last->tryNext;
      return failed;
    }
    const bool greetedBefore = last && last->greeted;
    Connection connection = transferTo(recipient, place, next.plan);
    if (!connection.verifiedTls)
      shortfalls.push_back({place.name, connection.verifiedTls.failure().error});
    last = std::move(connection.outcome);
    previous = connectionTlsOf(next.plan, *last);
    if (settings.dane || settings.encryptOnly)
      last = daneOutcome(std::move(*last), *previous, connection.certificate, place.name,
                         recipientDomain(recipient));
    if (!tls.loginUpgradeFailure && isLoginUpgradeFailure(settings, *previous))
      tls.loginUpgradeFailure = last;
    // The address greeted on an earlier connection.
    if (greetedBefore) last->greeted = true;
  }
}

Mailer::Connection Mailer::transferTo(const std::string& recipient, const ServerAddress& place,
                                      const ConnectionPlan& plan) {
  Transfer transfer;
  if (!settings_.attach.empty()) {
    if (!attachment_) attachment_.emplace(settings_.attach, settings_.oneRecipient, stop_);
    // Without the whole attachment no recipient gets the message.
    const Result<AttachmentStream*> stream = attachment_->streamForTransfer();
    if (!stream) return {Outcome::refused(stream.failure()), {}, {}};
    transfer.useAttachment(*stream);
  }
  if (!transfer.valid()) return {Outcome::refused({"curl_easy_init failed", ""}), {}, {}};
  if (const Result<void> ready = prepare(transfer, recipient, place, plan); !ready)
    return {Outcome::refused(ready.failure()), {}, {}};
  if (needsSmtpUtf8(settings_.sender) || needsSmtpUtf8(recipient)) transfer.requireSmtpUtf8();
  const CURLcode result = transfer.perform();
  if (!plan.verifyPeer) reportStoreNotLoaded();
  const TransferFacts facts = factsOf(transfer, place, result);
  return {judgeTransfer(facts, limits_),
          stsTlsShortfall(facts.greeted, facts.offeredStartTls, transfer.certificate()),
          transfer.certificate()};
}

Result<void> Mailer::prepare(Transfer& transfer, const std::string& recipient,
                             const ServerAddress& place, const ConnectionPlan& plan) {
  const std::string url = buildUrl(place.name, settings_.port, host_.ehloName);
  if (auto done = transfer.setConnection(url, plan, limits_, stop_); !done) return done;
  if (auto done = transfer.pinAddress(place.name, settings_.port, place.address); !done)
    return done;
  if (plan.level != CURLUSESSL_NONE) {
    // Where libcurl's checks are off, envoi's own still judge the server:
    // only a verified one's session is kept for the next connection. TLSA
    // records alone judge a server that has them.
    const auto check =
        plan.verifyPeer ? tls::TrustStore::Check::enforce : tls::TrustStore::Check::record;
    tls::TrustStore::Checking& checking =
        plan.dane ? transfer.tlsChecking(*plan.dane) : transfer.tlsChecking(check);
    if (auto done = setupStep("trust", trust_.applyTo(transfer.handle(), checking)); !done)
      return done;
  }
  if (plan.login) {
    if (auto done = transfer.setLogin(settings_.user, password_.text()); !done) return done;
  }
  // The envelope names domains as DNS knows them, as the header lines do.
  if (auto done =
          transfer.setEnvelope(withAsciiDomain(settings_.sender), withAsciiDomain(recipient));
      !done)
    return done;
  if (auto done = transfer.setHeaders(message_.headerLines(recipient)); !done) return done;
  return addParts(transfer);
}

Result<void> Mailer::addParts(Transfer& transfer) const {
  // Without an attachment the message always has a text part, possibly
  // empty, so that the multipart structure stays well-formed.
  if (!message_.bodyText().empty() || settings_.attach.empty()) {
    if (auto done = transfer.addTextPart(message_.bodyText(), message_.bodyForm()); !done)
      return done;
  }
  if (!settings_.attach.empty()) {
    const std::string name = baseName(settings_.attach);
    if (auto done = transfer.addAttachmentPart(attachmentDisposition(name), attachmentType(name));
        !done)
      return done;
  }
  return transfer.setParts();
}

TransferFacts Mailer::factsOf(const Transfer& transfer, const ServerAddress& place,
                              CURLcode result) const {
  const ServerReplies& replies = transfer.replies();
  TransferFacts facts;
  facts.result = result;
  facts.earlyEnd = transfer.earlyEnd();
  facts.curlDetail = transfer.detail();
  facts.greeted = replies.greeted();
  facts.offeredStartTls = replies.offeredStartTls();
  facts.mailSent = replies.mailSent();
  facts.startTlsSent = replies.startTlsSent();
  facts.lastReplyRefused = replies.lastReplyRefused();
  facts.lastReply = replies.lastReply();
  facts.server = place.name;
  facts.attachmentPath = settings_.attach;
  facts.attachmentRead = transfer.attachmentRead();
  if (const Result<void> loaded = trust_.loaded(); !loaded)
    facts.trustStore = Failure{loaded.failure().error, {}};
  return facts;
}

}  // namespace envoi::delivery
