// Owners for libcurl's handles, lists and MIME trees.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace envoi::delivery {

struct CurlEasyFree {
  void operator()(CURL* p) const noexcept { curl_easy_cleanup(p); }
};
struct CurlSlistFree {
  void operator()(curl_slist* p) const noexcept { curl_slist_free_all(p); }
};
struct CurlMimeFree {
  void operator()(curl_mime* p) const noexcept { curl_mime_free(p); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;

// Appends a copy of `line` to `list`. On failure the list is kept as it was
// and false is returned.
inline bool appendLine(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace envoi::delivery
