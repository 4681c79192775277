// Reference for the benchmark: the plain way to send COUNT messages with libcurl
// from one process, each on a connection of its own, the attachment as a file part
// with libcurl's base64 encoder.
//
//   minimal_sender URL COUNT BODY [ATTACHMENT] [--tls]
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/curl_handles.hpp"

namespace {

using envoi::delivery::appendLine;
using envoi::delivery::CurlEasy;
using envoi::delivery::CurlMime;
using envoi::delivery::CurlSlist;

bool sendOne(const std::string& url, const std::string& recipient, const std::string& body,
             const std::string& attachment, bool tls) {
  CurlEasy curl(curl_easy_init());
  if (!curl) return false;
  CURL* handle = curl.get();
  CurlSlist recipients;
  CurlSlist headers;
  appendLine(recipients, recipient);
  appendLine(headers, "Subject: benchmark");
  appendLine(headers, "From: sender@bench.test");
  appendLine(headers, "To: " + recipient);

  CurlMime mime(curl_mime_init(handle));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, body.data(), body.size());
  if (!attachment.empty()) {
    curl_mimepart* file = curl_mime_addpart(mime.get());
    curl_mime_filedata(file, attachment.c_str());
    curl_mime_encoder(file, "base64");
  }

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (tls) curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, "sender@bench.test");
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK)
    std::fprintf(stderr, "%s: %s\n", recipient.c_str(), curl_easy_strerror(result));
  // The lists and the tree go before the handle that used them.
  mime.reset();
  headers.reset();
  recipients.reset();
  return result == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool tls = false;
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--tls") {
      tls = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.size() < 3 || args.size() > 4) {
    std::fprintf(stderr, "usage: minimal_sender URL COUNT BODY [ATTACHMENT] [--tls]\n");
    return 2;
  }
  const std::string& url = args[0];
  const long count = std::strtol(args[1].c_str(), nullptr, 10);
  std::ifstream in(args[2], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string attachment = args.size() == 4 ? args[3] : std::string();

  curl_global_init(CURL_GLOBAL_ALL);
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    if (!sendOne(url, "r" + std::to_string(i) + "@bench.test", body, attachment, tls)) ++failed;
  }
  curl_global_cleanup();
  return failed == 0 ? 0 : 1;
}
