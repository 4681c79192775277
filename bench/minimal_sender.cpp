// Reference for the benchmark: the plain way to send COUNT messages with libcurl
// from one process, each on a connection of its own, the attachment as a file part
// with libcurl's base64 encoder.
//
//   minimal_sender URL COUNT BODY [ATTACHMENT] [--tls] [--reuse]
//
// Each message gets an easy handle of its own, as in envoi; with --reuse one handle
// serves them all (still a fresh connection each, but without a CA directory), so
// that what libcurl keeps in a handle (the parsed CA store, TLS sessions) is paid
// for once.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/curl/curl_handles.hpp"

namespace {

using envoi::delivery::appendLine;
using envoi::delivery::CurlEasy;
using envoi::delivery::CurlMime;
using envoi::delivery::CurlSlist;

bool sendOne(CURL* handle, const std::string& url, const std::string& recipient,
             const std::string& body, const std::string& attachment, bool tls) {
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
  // Nothing of this message may stay set on a handle that serves the next one.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, nullptr);
  return result == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool tls = false;
  bool reuse = false;
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--tls" || *it == "--reuse") {
      (*it == "--tls" ? tls : reuse) = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.size() < 3 || args.size() > 4) {
    std::fprintf(stderr, "usage: minimal_sender URL COUNT BODY [ATTACHMENT] [--tls] [--reuse]\n");
    return 2;
  }
  const std::string& url = args[0];
  const long count = std::strtol(args[1].c_str(), nullptr, 10);
  std::ifstream in(args[2], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string attachment = args.size() == 4 ? args[3] : std::string();

  curl_global_init(CURL_GLOBAL_ALL);
  long failed = 0;
  {
    CurlEasy shared;
    for (long i = 0; i < count; ++i) {
      CurlEasy own;
      if (!reuse) {
        own.reset(curl_easy_init());
      } else if (!shared) {
        shared.reset(curl_easy_init());
        if (shared) {
          // A connection of its own for every message, as envoi has.
          curl_easy_setopt(shared.get(), CURLOPT_FRESH_CONNECT, 1L);
          curl_easy_setopt(shared.get(), CURLOPT_FORBID_REUSE, 1L);
          // libcurl keeps the parsed CA store for the next transfer only when no CA
          // directory is configured; the bundle file holds the same authorities.
          curl_easy_setopt(shared.get(), CURLOPT_CAPATH, nullptr);
        }
      }
      CURL* handle = reuse ? shared.get() : own.get();
      const std::string recipient = "r" + std::to_string(i) + "@bench.test";
      if (handle == nullptr || !sendOne(handle, url, recipient, body, attachment, tls)) ++failed;
    }
  }
  curl_global_cleanup();
  return failed == 0 ? 0 : 1;
}
