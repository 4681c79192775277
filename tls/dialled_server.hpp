// The server a libcurl handle dials, as its TLS checks need it: the name the
// certificate must carry and the key its sessions are kept under.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/failure.hpp"

namespace envoi::tls {

struct DialledServer {
  // The host in its ASCII form (an IPv6 address without brackets).
  std::string host;
  std::string port;      // the one the scheme implies when none is written
  bool address = false;  // the host is an IP address, not a name

  // "host:port": one server, however many addresses its name has.
  std::string key() const { return host + ":" + port; }
};

// What the effective URL of `handle` dials; a failure when it cannot be read.
Result<DialledServer> dialledServer(CURL* handle);

}  // namespace envoi::tls
