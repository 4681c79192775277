// Each recipient's submission as a short sequence of named steps.
#include "delivery/mailer.hpp"

#include "delivery/address_rules.hpp"
#include "delivery/attachment_part.hpp"
#include "delivery/host_addresses.hpp"
#include "delivery/server_url.hpp"
#include "delivery/shown_text.hpp"

namespace envoi::delivery {
namespace {

// Failures of the TLS layer, on the connection or in the STARTTLS exchange.
bool isTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

Mailer::Mailer(MailSettings settings, std::string bodyText, std::string password,
               std::ostream& diagnostics, const StopFlag* stop, TransferLimits limits,
               ServerMemory::Resolve resolve)
    : stop_(stop),
      password_(std::move(password)),
      settings_(std::move(settings)),
      senderRefusal_(delivery::addressRefusal(settings_.sender)),
      host_(localHostFacts(settings_.sender, stop_)),
      message_(settings_, std::move(bodyText), host_.messageIdDomain),
      diagnostics_(diagnostics),
      limits_(limits),
      servers_(resolve ? std::move(resolve)
                       : [this](const std::string& name) { return hostAddresses(name, stop_); }) {}

Mailer::Attempt Mailer::Attempt::accepted() {
  Attempt accepted;
  accepted.isAccepted = true;
  return accepted;
}

Mailer::Attempt Mailer::Attempt::refused(Failure why) {
  Attempt refused;
  refused.error = std::move(why.error);
  refused.detail = std::move(why.detail);
  return refused;
}

Failure Mailer::SetupFailure::why() const {
  const std::string text = curl_easy_strerror(code);
  return {text, std::string("Cannot set up the transfer (") + step + "): " + text};
}

bool Mailer::send(const std::string& recipient, const std::vector<std::string>& servers,
                  std::string& error) {
  for (const std::string& server : servers) {
    // Never echoed: a mistyped login or password may be part of it.
    if (!isServerAddress(server)) {
      error = curl_easy_strerror(CURLE_URL_MALFORMAT);
      report("Invalid host: not a host name, an IPv4 address or an IPv6 address in brackets");
      return false;
    }
  }
  ServerChoice choice(servers, settings_.port, servers_);
  TlsHistory tls;
  std::optional<Attempt> last;
  while (!stopped()) {
    const std::optional<ServerAddress> place = choice.next();
    if (!place) break;
    last = attempt(recipient, *place, tls);
    if (last->isAccepted) return true;
    std::optional<Failure> deadEnd;
    if (!last->greeted &&
        (last->result == CURLE_COULDNT_CONNECT || last->result == CURLE_OPERATION_TIMEDOUT))
      deadEnd = Failure{last->error, last->detail};
    choice.record(last->greeted, deadEnd);
    if (!last->tryNext) break;
  }
  if (!last && stopped()) {
    // Stopped before a connection was made (while an address was looked up).
    error = kInterrupted;
    return false;
  }
  if (!last) {
    // Nothing was tried: every place was passed over.
    const auto& skipped = choice.skipped();
    last = skipped ? Attempt::refused(*skipped)
                   : Attempt::refused(
                         {curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST), "No server to send to"});
  }
  error = last->error;
  if (!last->detail.empty()) report(last->detail);
  return false;
}

void Mailer::report(const std::string& line) const {
  // The line holds words from elsewhere (libcurl's, the server's, a file
  // name): none of their bytes may act on the terminal.
  diagnostics_ << diagnosticText(line) << "\n" << std::flush;
}

std::optional<std::string> Mailer::addressRefusal(const std::string& recipient) const {
  // A control byte, "<", ">" or white space would end the address early in
  // the SMTP command and start something else; a domain without an ASCII
  // form cannot be named in the envelope or the header lines.
  if (senderRefusal_) return senderRefusal_;
  return delivery::addressRefusal(recipient);
}

Mailer::Attempt Mailer::attempt(const std::string& recipient, const ServerAddress& place,
                                TlsHistory& tls) {
  const long level = tlsLevel(settings_);
  if (level != CURLUSESSL_TRY) return transferTo(recipient, place, level);
  // A login without --secure: TLS when the server offers STARTTLS, and
  // never the login in the clear after any sign of TLS for this recipient.
  // Only a server that offers no STARTTLS in any form, on every connection,
  // gets it plain, and only while no earlier server of the recipient did.
  Attempt tried = transferTo(recipient, place, CURLUSESSL_ALL);
  const bool noOffer =
      tried.result == CURLE_USE_SSL_FAILED && tried.greeted && !tried.offeredStartTls;
  if (!noOffer) {
    if (tried.offeredStartTls && isTlsFailure(tried.result) && !tls.upgradeFailure)
      tls.upgradeFailure = tried;
    return tried;
  }
  if (tls.upgradeFailure) {
    // An earlier server offered TLS: this one gets no login in the clear.
    Attempt failed = *tls.upgradeFailure;
    failed.tryNext = tried.tryNext;
    return failed;
  }
  Attempt plain = transferTo(recipient, place, CURLUSESSL_NONE);
  plain.greeted = true;
  return plain;
}

Mailer::Attempt Mailer::transferTo(const std::string& recipient, const ServerAddress& place,
                                   long tlsLevel) {
  Transfer transfer;
  if (!settings_.attach.empty()) {
    if (!attachment_) attachment_.emplace(settings_.attach, settings_.oneRecipient, stop_);
    // Without the whole attachment no recipient gets the message.
    Failure why;
    AttachmentStream* stream = attachment_->streamForTransfer(why);
    if (stream == nullptr) return Attempt::refused(std::move(why));
    transfer.useAttachment(stream);
  }
  if (!transfer.valid()) return Attempt::refused({"curl_easy_init failed", ""});
  if (const SetupFailure failure = prepare(transfer, recipient, place, tlsLevel);
      failure.step != nullptr)
    return Attempt::refused(failure.why());
  // Without --secure, a plain connection that logs in must not meet STARTTLS.
  if (tlsLevel == CURLUSESSL_NONE && !settings_.user.empty())
    transfer.refuseLoginAfterStartTlsOffer();
  if (needsSmtpUtf8(settings_.sender) || needsSmtpUtf8(recipient)) transfer.requireSmtpUtf8();
  return outcome(transfer, place, transfer.perform());
}

Mailer::SetupFailure Mailer::prepare(Transfer& transfer, const std::string& recipient,
                                     const ServerAddress& place, long tlsLevel) {
  const std::string url = buildUrl(place.name, settings_.port, host_.ehloName);
  if (CURLcode c = transfer.setServer(url, tlsLevel, limits_, stop_); c != CURLE_OK)
    return {"server", c};
  if (CURLcode c = transfer.pinAddress(place.name, settings_.port, place.address); c != CURLE_OK)
    return {"server address", c};
  if (tlsLevel != CURLUSESSL_NONE) {
    if (CURLcode c = trust_.applyTo(transfer.handle()); c != CURLE_OK) return {"trust", c};
  }
  if (!settings_.user.empty()) {
    if (CURLcode c = transfer.setLogin(settings_.user, password_.text()); c != CURLE_OK)
      return {"login", c};
  }
  // The envelope names domains as DNS knows them, as the header lines do.
  if (CURLcode c =
          transfer.setEnvelope(withAsciiDomain(settings_.sender), withAsciiDomain(recipient));
      c != CURLE_OK)
    return {"envelope", c};
  const auto headerLines = message_.headerLines(recipient);
  if (CURLcode c = transfer.setHeaders(headerLines); c != CURLE_OK) return {"header lines", c};
  return addParts(transfer);
}

Mailer::SetupFailure Mailer::addParts(Transfer& transfer) const {
  // Without an attachment the message always has a text part, possibly
  // empty, so that the multipart structure stays well-formed.
  if (!message_.bodyText().empty() || settings_.attach.empty()) {
    if (CURLcode c = transfer.addTextPart(message_.bodyText(), message_.bodyForm()); c != CURLE_OK)
      return {"body part", c};
  }
  if (!settings_.attach.empty()) {
    const std::string name = baseName(settings_.attach);
    if (CURLcode c = transfer.addAttachmentPart(attachmentDisposition(name), attachmentType(name));
        c != CURLE_OK)
      return {"attachment part", c};
  }
  if (CURLcode c = transfer.setParts(); c != CURLE_OK) return {"message parts", c};
  return {};
}

Mailer::Attempt Mailer::outcome(const Transfer& transfer, const ServerAddress& place,
                                CURLcode result) const {
  const ServerReplies& replies = transfer.replies();
  if (result == CURLE_OK) return Attempt::accepted();
  Attempt failed;
  failed.result = result;
  failed.greeted = replies.greeted();
  failed.offeredStartTls = replies.offeredStartTls();
  failed.error = curl_easy_strerror(result);
  // Another server may take the message as long as this one cannot have
  // stored it: it was never reached, did not greet, or TLS failed first.
  failed.tryNext = !replies.mailSent() && (!replies.greeted() || isTlsFailure(result));
  if (transfer.attachment() != nullptr && transfer.attachment()->failed()) {
    // The callback stopped the transfer because the file could not be read:
    // that is a read error, whatever libcurl calls an aborted transfer.
    failed.error = curl_easy_strerror(CURLE_READ_ERROR);
    failed.detail = "Cannot read " + settings_.attach + ": " + transfer.attachment()->reason();
    failed.tryNext = false;
    return failed;
  }
  if (result == CURLE_SSL_CACERT_BADFILE && !trust_.reason().empty()) {
    failed.detail = trust_.reason();
    return failed;
  }
  failed.detail = transfer.detail()[0] != '\0' ? transfer.detail() : failed.error;
  explainEarlyEnd(transfer.earlyEnd(), place, failed);
  if (replies.lastReplyRefused() && !replies.lastReply().empty())
    failed.detail += " (server said: " + replies.lastReply() + ")";
  return failed;
}

void Mailer::explainEarlyEnd(EarlyEnd end, const ServerAddress& place, Attempt& failed) const {
  const auto timedOut = [&](std::string detail) {
    failed.result = CURLE_OPERATION_TIMEDOUT;
    failed.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    failed.detail = std::move(detail);
  };
  const auto within = [](long seconds) {
    return " within " + std::to_string(seconds) + " seconds";
  };
  switch (end) {
    case EarlyEnd::None:
    case EarlyEnd::Stopped:
      return;
    case EarlyEnd::ReplyTimeout:
      return timedOut("No reply" + within(limits_.replySeconds));
    case EarlyEnd::FinalTimeout:
      return timedOut("No reply to the end of the message" + within(limits_.finalReplySeconds));
    case EarlyEnd::SlowSend:
      return timedOut("The message went out at less than " + std::to_string(limits_.lowSpeedBytes) +
                      " bytes a second for " + std::to_string(limits_.lowSpeedSeconds) +
                      " seconds");
    case EarlyEnd::NotSmtp:
      failed.result = CURLE_WEIRD_SERVER_REPLY;
      failed.error = curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY);
      failed.detail = "The server sent a line that is no SMTP reply";
      return;
    case EarlyEnd::NoSmtpUtf8:
    case EarlyEnd::SmtpUtf8Unread:
    case EarlyEnd::StartTlsUnread:
      return explainMissingOffer(end, place, failed);
    case EarlyEnd::StartTlsOffered:
      failed.result = CURLE_USE_SSL_FAILED;
      failed.error = curl_easy_strerror(CURLE_USE_SSL_FAILED);
      failed.detail = "STARTTLS offered on a later connection: no login in the clear";
      failed.offeredStartTls = true;
      failed.tryNext = false;
      return;
  }
}

void Mailer::explainMissingOffer(EarlyEnd end, const ServerAddress& place, Attempt& failed) {
  // libcurl acts on a keyword only in upper case; envoi says so when the
  // server spelt it otherwise.
  const std::string spelling =
      " (offered in another spelling, which the mail library does not act on; ";
  if (end == EarlyEnd::StartTlsUnread) {
    // A failed upgrade, as libcurl's own would be: nothing was sent, and no
    // later connection of the recipient logs in in the clear.
    failed.result = CURLE_USE_SSL_FAILED;
    failed.offeredStartTls = true;
    failed.tryNext = true;
    failed.error = "Server does not offer STARTTLS in upper case: " + place.name;
    failed.detail = failed.error + spelling + "TLS is demanded)";
    return;
  }
  failed.tryNext = false;
  const std::string need = "needed for an address with a non-ASCII local part)";
  if (end == EarlyEnd::NoSmtpUtf8) {
    failed.error = "Server does not offer SMTPUTF8: " + place.name;
    failed.detail = failed.error + " (" + need;
  } else {
    failed.error = "Server does not offer SMTPUTF8 in upper case: " + place.name;
    failed.detail = failed.error + spelling + need;
  }
}

}  // namespace envoi::delivery
