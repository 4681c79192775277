// One libcurl SMTP transfer per call: envelope, header lines, MIME parts.
#include "delivery/smtp_submit.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "delivery/address_rules.hpp"
#include "delivery/attachment_stream.hpp"
#include "delivery/curl_handles.hpp"
#include "delivery/header_text.hpp"
#include "delivery/mime_types.hpp"

namespace envoi::delivery {

std::string baseName(const std::string& path) {
  const auto last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

std::string buildUrl(const std::string& server, std::int32_t port) {
  return std::string(port == 465 ? "smtps://" : "smtp://") + server + ":" + std::to_string(port);
}

bool demandsTls(const SendOptions& options) { return options.secure || options.port == 465; }

long tlsLevel(const SendOptions& options) {
  if (demandsTls(options)) return CURLUSESSL_ALL;
  if (!options.user.empty()) return CURLUSESSL_TRY;
  return CURLUSESSL_NONE;
}

std::vector<std::string> buildHeaderLines(const SendOptions& options,
                                          const std::string& recipient, const std::string& date,
                                          const std::string& messageId) {
  std::vector<std::string> lines;
  if (!options.subject.empty()) lines.push_back("Subject: " + encodeSubject(options.subject));
  lines.push_back("From: " + options.sender);
  lines.push_back("To: " + recipient);
  lines.push_back("Date: " + date);
  lines.push_back("Message-ID: " + messageId);
  return lines;
}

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

// Adds one part header; the part takes the list over.
void setPartHeader(curl_mimepart* part, const std::string& line) {
  CurlSlist list;
  if (appendLine(list, line) && curl_mime_headers(part, list.get(), 1) == CURLE_OK) list.release();
}

// libcurl's read callback for the attachment part.
std::size_t readAttachment(char* buffer, std::size_t size, std::size_t count, void* stream) {
  std::size_t copied = 0;
  if (!static_cast<AttachmentStream*>(stream)->read(buffer, size * count, copied))
    return CURL_READFUNC_ABORT;
  return copied;
}

// libcurl's seek callback for the attachment part: it only ever rewinds.
int rewindAttachment(void* stream, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<AttachmentStream*>(stream)->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace

bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error,
              std::ostream& diagnostics) {
  return sendMail(options, recipient, server, prepareBody(body), password, error, diagnostics);
}

bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const BodyForm& body, const std::string& password, std::string& error,
              std::ostream& diagnostics) {
  // A control byte would end the SMTP command early and start another.
  for (const std::string* address : {&options.sender, &recipient}) {
    if (hasControlBytes(*address)) {
      error = invalidAddressText(*address);
      return false;
    }
  }

  // Outlives the MIME tree that reads from it.
  AttachmentStream attachment;
  if (!options.attach.empty() && !attachment.open(options.attach)) {
    error = curl_easy_strerror(CURLE_READ_ERROR);
    diagnostics << "Cannot open " << options.attach << ": " << attachment.reason() << "\n"
                << std::flush;
    return false;
  }

  // Declared in reverse order of release: the handle goes last.
  CurlEasy curl(curl_easy_init());
  if (!curl) {
    error = "curl_easy_init failed";
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  // No signal handlers swapped around every socket call: the resolver is
  // threaded and sends are MSG_NOSIGNAL, so SIGPIPE and SIGALRM stay unused.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

  const std::string url = buildUrl(server, options.port);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (const long level = tlsLevel(options); level != CURLUSESSL_NONE)
    curl_easy_setopt(handle, CURLOPT_USE_SSL, level);
  if (!options.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, options.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, options.sender.c_str());

  CurlMime mime(curl_mime_init(handle));
  CurlSlist headers;
  CurlSlist recipients;
  appendLine(recipients, recipient);
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  for (const std::string& line :
       buildHeaderLines(options, recipient, currentDate(), newMessageId(options.sender)))
    appendLine(headers, line);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  // Without an attachment the message always has a text part, possibly
  // empty, so that the multipart structure stays well-formed.
  if (!body.data.empty() || options.attach.empty()) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, body.data.data(), body.data.size());
    curl_mime_type(part, body.contentType.c_str());
    setPartHeader(part, "Content-Transfer-Encoding: " + body.transferEncoding);
  }
  if (!options.attach.empty()) {
    // Encoded here in large blocks: libcurl's own encoder reads the file a
    // few hundred bytes at a time, each costing a send() of its own.
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data_cb(part, -1, readAttachment, rewindAttachment, nullptr, &attachment);
    const std::string name = baseName(options.attach);
    curl_mime_filename(part, name.c_str());
    curl_mime_type(part, attachmentType(name).c_str());
    setPartHeader(part, "Content-Transfer-Encoding: base64");
  }
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK && attachment.failed()) {
    // The callback stopped the transfer because the file could not be read:
    // that is a read error, whatever libcurl calls an aborted transfer.
    error = curl_easy_strerror(CURLE_READ_ERROR);
    diagnostics << "Cannot read " << options.attach << ": " << attachment.reason() << "\n"
                << std::flush;
  } else if (result != CURLE_OK) {
    error = curl_easy_strerror(result);
    diagnostics << (errorBuffer[0] != '\0' ? errorBuffer : error.c_str()) << "\n" << std::flush;
  }
  // Release order: recipient list, header list, MIME tree, handle.
  recipients.reset();
  headers.reset();
  mime.reset();
  curl.reset();
  return result == CURLE_OK;
}

bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error) {
  return sendMail(options, recipient, server, body, password, error, std::cerr);
}

}  // namespace envoi::delivery
