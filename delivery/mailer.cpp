// Each recipient's submission as a short sequence of named steps.
#include "delivery/mailer.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "delivery/address_rules.hpp"
#include "delivery/header_text.hpp"
#include "delivery/mime_types.hpp"
#include "delivery/smtp_submit.hpp"
#include "delivery/transfer.hpp"

namespace envoi::delivery {
namespace {

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatDate(local, local.tm_gmtoff);
}

std::string newMessageId(const std::string& sender) {
  char random[16] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n <= 0) break;  // the time and the clock's counter still make it unique enough
    got += static_cast<std::size_t>(n);
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return makeMessageId(static_cast<std::uint64_t>(micros.count()),
                       std::string(random, sizeof random), messageIdDomain(sender, host));
}

}  // namespace

Mailer::Mailer(MailSettings settings, const std::string& bodyText, std::string password,
               std::ostream& diagnostics)
    : settings_(std::move(settings)),
      body_(prepareBody(bodyText)),
      password_(std::move(password)),
      diagnostics_(diagnostics) {}

bool Mailer::send(const std::string& recipient, const std::vector<std::string>& servers,
                  std::string& error) {
  const std::string& server = servers.front();
  if (!checkAddresses(recipient, error)) return false;
  Transfer transfer;
  if (!openAttachment(transfer, error)) return false;
  if (!transfer.valid()) {
    error = "curl_easy_init failed";
    return false;
  }
  if (const SetupFailure failure = prepare(transfer, recipient, server); failure.step != nullptr) {
    error = curl_easy_strerror(failure.code);
    diagnostics_ << "Cannot set up the transfer (" << failure.step << "): " << error << "\n"
                 << std::flush;
    return false;
  }
  return perform(transfer, error);
}

bool Mailer::checkAddresses(const std::string& recipient, std::string& error) const {
  // A control byte would end the SMTP command early and start another.
  for (const std::string* address : {&settings_.sender, &recipient}) {
    if (!isUsableAddress(*address)) {
      error = invalidAddressText(*address);
      return false;
    }
  }
  return true;
}

bool Mailer::openAttachment(Transfer& transfer, std::string& error) {
  if (settings_.attach.empty() || transfer.openAttachment(settings_.attach)) return true;
  error = curl_easy_strerror(CURLE_READ_ERROR);
  diagnostics_ << "Cannot open " << settings_.attach << ": " << transfer.attachment().reason()
               << "\n"
               << std::flush;
  return false;
}

Mailer::SetupFailure Mailer::prepare(Transfer& transfer, const std::string& recipient,
                                     const std::string& server) {
  const long level = tlsLevel(settings_);
  if (CURLcode c = transfer.setServer(buildUrl(server, settings_.port), level); c != CURLE_OK)
    return {"server", c};
  if (level != CURLUSESSL_NONE) {
    if (CURLcode c = trust_.applyTo(transfer.handle()); c != CURLE_OK) return {"trust", c};
  }
  if (!settings_.user.empty()) {
    if (CURLcode c = transfer.setLogin(settings_.user, password_); c != CURLE_OK)
      return {"login", c};
  }
  if (CURLcode c = transfer.setEnvelope(settings_.sender, recipient); c != CURLE_OK)
    return {"envelope", c};
  const auto headerLines =
      buildHeaderLines(settings_, recipient, currentDate(), newMessageId(settings_.sender));
  if (CURLcode c = transfer.setHeaders(headerLines); c != CURLE_OK) return {"header lines", c};
  return addParts(transfer);
}

Mailer::SetupFailure Mailer::addParts(Transfer& transfer) const {
  // Without an attachment the message always has a text part, possibly
  // empty, so that the multipart structure stays well-formed.
  if (!body_.data.empty() || settings_.attach.empty()) {
    if (CURLcode c = transfer.addTextPart(body_); c != CURLE_OK) return {"body part", c};
  }
  if (!settings_.attach.empty()) {
    const std::string name = baseName(settings_.attach);
    if (CURLcode c = transfer.addAttachmentPart(name, attachmentType(name)); c != CURLE_OK)
      return {"attachment part", c};
  }
  if (CURLcode c = transfer.setParts(); c != CURLE_OK) return {"message parts", c};
  return {};
}

bool Mailer::perform(Transfer& transfer, std::string& error) {
  const CURLcode result = transfer.perform();
  if (result == CURLE_OK) return true;
  if (transfer.attachment().failed()) {
    // The callback stopped the transfer because the file could not be read:
    // that is a read error, whatever libcurl calls an aborted transfer.
    error = curl_easy_strerror(CURLE_READ_ERROR);
    diagnostics_ << "Cannot read " << settings_.attach << ": " << transfer.attachment().reason()
                 << "\n";
  } else if (result == CURLE_SSL_CACERT_BADFILE && !trust_.reason().empty()) {
    error = curl_easy_strerror(result);
    diagnostics_ << trust_.reason() << "\n";
  } else {
    error = curl_easy_strerror(result);
    diagnostics_ << (transfer.detail()[0] != '\0' ? transfer.detail() : error.c_str()) << "\n";
  }
  diagnostics_ << std::flush;
  return false;
}

}  // namespace envoi::delivery
