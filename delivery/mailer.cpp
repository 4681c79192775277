// Each recipient's submission as a short sequence of named steps.
#include "delivery/mailer.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "delivery/address_rules.hpp"
#include "delivery/ehlo_name.hpp"
#include "delivery/header_text.hpp"
#include "delivery/mime_types.hpp"
#include "delivery/smtp_submit.hpp"

namespace envoi::delivery {
namespace {

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatDate(local, local.tm_gmtoff);
}

std::string hostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return host;
}

// A new Message-ID ending in `domain`.
std::string newMessageId(const std::string& domain) {
  char random[16] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n <= 0) break;  // the time and the clock's counter still make it unique enough
    got += static_cast<std::size_t>(n);
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return makeMessageId(static_cast<std::uint64_t>(micros.count()),
                       std::string(random, sizeof random), domain);
}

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
               std::ostream& diagnostics, TransferLimits limits)
    : settings_(std::move(settings)),
      bodyText_(std::move(bodyText)),
      body_(describeBody(bodyText_)),
      password_(std::move(password)),
      diagnostics_(diagnostics),
      limits_(limits),
      ehloName_(localEhloName(settings_.sender)),
      messageIdDomain_(messageIdDomain(settings_.sender, hostName())) {}

Mailer::~Mailer() { OPENSSL_cleanse(password_.data(), password_.size()); }

bool Mailer::send(const std::string& recipient, const std::vector<std::string>& servers,
                  std::string& error) {
  if (const auto refusal = addressRefusal(recipient)) {
    error = *refusal;
    return false;
  }
  Attempt last;
  last.error = curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST);
  last.detail = "No server to send to";
  for (const std::string& server : servers) {
    last = attempt(recipient, server);
    if (last.accepted) return true;
    if (!last.tryNext || (stop_ != nullptr && *stop_ != 0)) break;
  }
  error = last.error;
  if (!last.detail.empty()) diagnostics_ << last.detail << "\n" << std::flush;
  return false;
}

std::optional<std::string> Mailer::addressRefusal(const std::string& recipient) const {
  // A control byte, "<", ">" or white space would end the address early in
  // the SMTP command and start something else; a domain without an ASCII
  // form cannot be named in the envelope or the header lines.
  for (const std::string* address : {&settings_.sender, &recipient}) {
    if (auto refusal = delivery::addressRefusal(*address)) return refusal;
  }
  return std::nullopt;
}

Mailer::Attempt Mailer::attempt(const std::string& recipient, const std::string& server) {
  if (!isServerAddress(server)) {
    // Never echoed: a mistyped login or password may be part of it.
    return {false, false, curl_easy_strerror(CURLE_URL_MALFORMAT),
            "Invalid host: not a host name, an IPv4 address or an IPv6 address in brackets"};
  }
  if (const auto silent = silentServers_.find(server); silent != silentServers_.end()) {
    Attempt again = silent->second;
    again.detail += " (no new attempt: it did not answer earlier in this run)";
    return again;
  }
  const long level = tlsLevel(settings_);
  Attempt result;
  if (level == CURLUSESSL_TRY) {
    // A login without --secure: TLS when the server offers STARTTLS, and
    // never the login in the clear after the server refused or broke the
    // upgrade. Only a server that offers no STARTTLS at all gets it plain.
    result = connect(recipient, server, CURLUSESSL_ALL);
    if (result.noStartTls) result = connect(recipient, server, CURLUSESSL_NONE);
  } else {
    result = connect(recipient, server, level);
  }
  return result;
}

Mailer::Attempt Mailer::connect(const std::string& recipient, const std::string& server,
                                long tlsLevel) {
  Transfer transfer;
  if (!settings_.attach.empty()) {
    const std::string& source = attachmentSource();
    // Part of the data is gone with a failed copy: no recipient gets less.
    if (!spool_.failure.empty())
      return {false, false, curl_easy_strerror(CURLE_READ_ERROR),
              "Cannot read " + settings_.attach + ": " + spool_.failure};
    if (!transfer.openAttachment(source))
      return {false, false, curl_easy_strerror(CURLE_READ_ERROR),
              "Cannot open " + settings_.attach + ": " + transfer.attachment().reason()};
  }
  if (!transfer.valid()) return {false, false, "curl_easy_init failed", ""};
  if (const SetupFailure failure = prepare(transfer, recipient, server, tlsLevel);
      failure.step != nullptr) {
    const std::string text = curl_easy_strerror(failure.code);
    return {false, false, text,
            std::string("Cannot set up the transfer (") + failure.step + "): " + text};
  }
  Attempt result = outcome(transfer, transfer.perform());
  if (result.result == CURLE_OPERATION_TIMEDOUT && !transfer.replies().greeted())
    silentServers_[server] = result;
  result.noStartTls = tlsLevel == CURLUSESSL_ALL && result.result == CURLE_USE_SSL_FAILED &&
                      transfer.replies().greeted() && !transfer.replies().offeredStartTls();
  return result;
}

Mailer::Spool::~Spool() {
  if (fd >= 0) ::close(fd);
}

const std::string& Mailer::attachmentSource() {
  if (spool_.made) return spool_.path.empty() ? settings_.attach : spool_.path;
  spool_.made = true;
  struct stat status {};
  if (::stat(settings_.attach.c_str(), &status) != 0 || S_ISREG(status.st_mode) ||
      S_ISDIR(status.st_mode))
    return settings_.attach;  // opened per recipient, with its own errors
  // A pipe, a FIFO or a device gives its bytes once: every recipient gets
  // this copy of them, in memory that is not the process's heap.
  const int source = ::open(settings_.attach.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return settings_.attach;
  spool_.fd = memfd_create("envoi-attachment", MFD_CLOEXEC);
  bool copied = spool_.fd >= 0;
  char block[65536];
  while (copied) {
    const ssize_t got = ::read(source, block, sizeof block);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    copied = got > 0 && ::write(spool_.fd, block, static_cast<std::size_t>(got)) == got;
  }
  if (!copied) spool_.failure = std::strerror(errno);
  ::close(source);
  spool_.path = "/proc/self/fd/" + std::to_string(spool_.fd);
  return spool_.path;
}

Mailer::SetupFailure Mailer::prepare(Transfer& transfer, const std::string& recipient,
                                     const std::string& server, long tlsLevel) {
  const std::string url = buildUrl(server, settings_.port, ehloName_);
  if (CURLcode c = transfer.setServer(url, tlsLevel, limits_, stop_); c != CURLE_OK)
    return {"server", c};
  if (tlsLevel != CURLUSESSL_NONE) {
    if (CURLcode c = trust_.applyTo(transfer.handle()); c != CURLE_OK) return {"trust", c};
  }
  if (!settings_.user.empty()) {
    if (CURLcode c = transfer.setLogin(settings_.user, password_); c != CURLE_OK)
      return {"login", c};
  }
  // The envelope names domains as DNS knows them, as the header lines do.
  if (CURLcode c =
          transfer.setEnvelope(withAsciiDomain(settings_.sender), withAsciiDomain(recipient));
      c != CURLE_OK)
    return {"envelope", c};
  const auto headerLines =
      buildHeaderLines(settings_, recipient, currentDate(), newMessageId(messageIdDomain_));
  if (CURLcode c = transfer.setHeaders(headerLines); c != CURLE_OK) return {"header lines", c};
  return addParts(transfer);
}

Mailer::SetupFailure Mailer::addParts(Transfer& transfer) const {
  // Without an attachment the message always has a text part, possibly
  // empty, so that the multipart structure stays well-formed.
  if (!bodyText_.empty() || settings_.attach.empty()) {
    if (CURLcode c = transfer.addTextPart(bodyText_, body_); c != CURLE_OK) return {"body part", c};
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

Mailer::Attempt Mailer::outcome(const Transfer& transfer, CURLcode result) const {
  if (result == CURLE_OK) return {true, false, "", ""};
  const ServerReplies& replies = transfer.replies();
  Attempt failed;
  failed.result = result;
  failed.error = curl_easy_strerror(result);
  // Another server may take the message as long as this one cannot have
  // stored it: it was never reached, did not greet, or TLS failed first.
  failed.tryNext = !replies.mailSent() && (!replies.greeted() || isTlsFailure(result));
  if (transfer.attachment().failed()) {
    // The callback stopped the transfer because the file could not be read:
    // that is a read error, whatever libcurl calls an aborted transfer.
    failed.error = curl_easy_strerror(CURLE_READ_ERROR);
    failed.detail = "Cannot read " + settings_.attach + ": " + transfer.attachment().reason();
    failed.tryNext = false;
    return failed;
  }
  if (result == CURLE_SSL_CACERT_BADFILE && !trust_.reason().empty()) {
    failed.detail = trust_.reason();
    return failed;
  }
  failed.detail = transfer.detail()[0] != '\0' ? transfer.detail() : failed.error;
  if (replies.lastReplyRefused() && !replies.lastReply().empty())
    failed.detail += " (server said: " + replies.lastReply() + ")";
  return failed;
}

}  // namespace envoi::delivery
