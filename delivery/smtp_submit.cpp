// One libcurl SMTP transfer per call: envelope, header lines, MIME parts.
#include "delivery/smtp_submit.hpp"

#include <iostream>

#include "delivery/curl_handles.hpp"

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

std::vector<std::string> buildHeaderLines(const SendOptions& options,
                                          const std::string& recipient) {
  std::vector<std::string> lines;
  if (!options.subject.empty()) lines.push_back("Subject: " + options.subject);
  lines.push_back("From: " + options.sender);
  lines.push_back("To: " + recipient);
  return lines;
}

bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error,
              std::ostream& diagnostics) {
  // Declared in reverse order of release: the handle goes last.
  CurlEasy curl(curl_easy_init());
  if (!curl) {
    error = "curl_easy_init failed";
    return false;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);

  const std::string url = buildUrl(server, options.port);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (demandsTls(options)) curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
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
  for (const std::string& line : buildHeaderLines(options, recipient)) appendLine(headers, line);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  if (!body.empty()) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, body.c_str(), CURL_ZERO_TERMINATED);
    curl_mime_type(part, "text/plain");
  }
  if (!options.attach.empty()) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_filedata(part, options.attach.c_str());
    curl_mime_filename(part, baseName(options.attach).c_str());
  }
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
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
