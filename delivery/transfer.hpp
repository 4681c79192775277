// One recipient's libcurl transfer and everything it owns: the easy handle,
// its error buffer, the recipient and header lists, the MIME tree and the
// attachment stream the tree reads from.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "delivery/attachment_stream.hpp"
#include "delivery/curl_handles.hpp"

namespace envoi::delivery {

struct BodyForm;

class Transfer {
 public:
  // Makes the easy handle; valid() is false when libcurl could not.
  Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // Releases, in this order: recipient list, header list, MIME tree, handle,
  // and last the attachment stream.
  ~Transfer();

  bool valid() const noexcept { return handle_ != nullptr; }
  CURL* handle() const noexcept { return handle_.get(); }

  // Every setter returns CURLE_OK, or the code of the first libcurl call that
  // failed (CURLE_OUT_OF_MEMORY when a list or MIME call returned nothing);
  // a transfer whose setter failed must not be performed.

  // The URL and how TLS is asked for; a new connection that is closed after
  // the transfer, and no signal handlers around socket calls.
  CURLcode setServer(const std::string& url, long tlsLevel);
  CURLcode setLogin(const std::string& user, const std::string& password);
  // MAIL FROM and the one RCPT TO.
  CURLcode setEnvelope(const std::string& sender, const std::string& recipient);
  CURLcode setHeaders(const std::vector<std::string>& lines);

  // Opens the attachment file for addAttachmentPart. False when it cannot be
  // opened; attachment().reason() says why.
  bool openAttachment(const std::string& path);
  // Parts of the MIME tree, in the order they are added; setParts() hands the
  // tree to the handle, also when it holds no part.
  CURLcode addTextPart(const BodyForm& body);
  CURLcode addAttachmentPart(const std::string& fileName, const std::string& type);
  CURLcode setParts();

  CURLcode perform();

  // libcurl's detail text for the last failure; empty when it left none.
  const char* detail() const noexcept { return errorBuffer_; }
  const AttachmentStream& attachment() const noexcept { return attachment_; }

 private:
  curl_mimepart* addPart();

  // Declared in reverse order of release.
  AttachmentStream attachment_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  CurlEasy handle_;
  CurlMime mime_;
  CurlSlist headers_;
  CurlSlist recipients_;
};

}  // namespace envoi::delivery
