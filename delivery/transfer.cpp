// Building and running one libcurl SMTP transfer, every call checked.
#include "delivery/transfer.hpp"

#include "delivery/body_form.hpp"
#include "delivery/mime_types.hpp"

namespace envoi::delivery {
namespace {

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

// Adds one part header; the part takes the list over.
CURLcode setPartHeader(curl_mimepart* part, const std::string& line) {
  CurlSlist list;
  if (!appendLine(list, line)) return CURLE_OUT_OF_MEMORY;
  const CURLcode code = curl_mime_headers(part, list.get(), 1);
  if (code == CURLE_OK) list.release();
  return code;
}

}  // namespace

Transfer::Transfer() : handle_(curl_easy_init()) {}

Transfer::~Transfer() {
  recipients_.reset();
  headers_.reset();
  mime_.reset();
  handle_.reset();
}

CURLcode Transfer::setServer(const std::string& url, long tlsLevel) {
  CURL* h = handle_.get();
  CURLcode code = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  // No signal handlers swapped around every socket call: the resolver is
  // threaded and sends are MSG_NOSIGNAL, so SIGPIPE and SIGALRM stay unused.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Every recipient gets a connection of its own, used for nothing else.
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK && tlsLevel != CURLUSESSL_NONE)
    code = curl_easy_setopt(h, CURLOPT_USE_SSL, tlsLevel);
  return code;
}

CURLcode Transfer::setLogin(const std::string& user, const std::string& password) {
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_USERNAME, user.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(handle_.get(), CURLOPT_PASSWORD, password.c_str());
  return code;
}

CURLcode Transfer::setEnvelope(const std::string& sender, const std::string& recipient) {
  CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_MAIL_FROM, sender.c_str());
  if (code != CURLE_OK) return code;
  if (!appendLine(recipients_, recipient)) return CURLE_OUT_OF_MEMORY;
  return curl_easy_setopt(handle_.get(), CURLOPT_MAIL_RCPT, recipients_.get());
}

CURLcode Transfer::setHeaders(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!appendLine(headers_, line)) return CURLE_OUT_OF_MEMORY;
  return curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
}

bool Transfer::openAttachment(const std::string& path) { return attachment_.open(path); }

curl_mimepart* Transfer::addPart() {
  if (!mime_) mime_.reset(curl_mime_init(handle_.get()));
  return mime_ ? curl_mime_addpart(mime_.get()) : nullptr;
}

CURLcode Transfer::addTextPart(const BodyForm& body) {
  curl_mimepart* part = addPart();
  if (part == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode code = curl_mime_data(part, body.data.data(), body.data.size());
  if (code == CURLE_OK) code = curl_mime_type(part, body.contentType.c_str());
  if (code == CURLE_OK)
    code = setPartHeader(part, "Content-Transfer-Encoding: " + body.transferEncoding);
  return code;
}

CURLcode Transfer::addAttachmentPart(const std::string& fileName, const std::string& type) {
  curl_mimepart* part = addPart();
  if (part == nullptr) return CURLE_OUT_OF_MEMORY;
  // Encoded by the stream in large blocks: libcurl's own encoder reads the
  // file a few hundred bytes at a time, each costing a send() of its own.
  CURLcode code =
      curl_mime_data_cb(part, -1, readAttachment, rewindAttachment, nullptr, &attachment_);
  if (code == CURLE_OK) code = curl_mime_filename(part, fileName.c_str());
  if (code == CURLE_OK) code = curl_mime_type(part, type.c_str());
  if (code == CURLE_OK) code = setPartHeader(part, "Content-Transfer-Encoding: base64");
  return code;
}

CURLcode Transfer::setParts() {
  if (!mime_) mime_.reset(curl_mime_init(handle_.get()));
  if (!mime_) return CURLE_OUT_OF_MEMORY;
  return curl_easy_setopt(handle_.get(), CURLOPT_MIMEPOST, mime_.get());
}

CURLcode Transfer::perform() { return curl_easy_perform(handle_.get()); }

}  // namespace envoi::delivery
