// SMTP submission of one message to one recipient through one server.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace envoi::delivery {

// The last component of `path` after its last '/' or '\\'; the whole path
// when it holds neither; empty when it ends with one.
std::string baseName(const std::string& path);

// "smtps://" for port 465, "smtp://" otherwise, then server ":" port.
std::string buildUrl(const std::string& server, std::int32_t port);

// True when the connection must be encrypted: --secure, or port 465.
bool demandsTls(const SendOptions& options);

// The message's header lines in order: Subject (only when there is one),
// From, To.
std::vector<std::string> buildHeaderLines(const SendOptions& options,
                                          const std::string& recipient);

// Submits one message to `recipient` through `server` on options.port, on
// its own connection. Returns true when the server accepted it. On failure
// `error` is replaced with libcurl's text for the result and one line of
// detail is written to `diagnostics`. Everything it creates is released
// before it returns.
bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error,
              std::ostream& diagnostics);

// As above, with the detail line going to standard error.
bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error);

}  // namespace envoi::delivery
