// SMTP submission of one message to one recipient through one server.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "delivery/body_form.hpp"

namespace envoi::delivery {

// The last component of `path` after its last '/' or '\\'; the whole path
// when it holds neither; empty when it ends with one.
std::string baseName(const std::string& path);

// "smtps://" for port 465, "smtp://" otherwise, then server ":" port.
std::string buildUrl(const std::string& server, std::int32_t port);

// True when the connection must be encrypted: --secure, or port 465.
bool demandsTls(const SendOptions& options);

// How to ask for TLS: CURLUSESSL_ALL when it is demanded; CURLUSESSL_TRY
// when a login would otherwise cross the network in the clear although the
// server may offer STARTTLS; CURLUSESSL_NONE otherwise.
long tlsLevel(const SendOptions& options);

// The message's header lines in order: Subject (only when there is one,
// encoded when it is not plain ASCII), From, To, Date, Message-ID.
std::vector<std::string> buildHeaderLines(const SendOptions& options,
                                          const std::string& recipient, const std::string& date,
                                          const std::string& messageId);

// Submits one message to `recipient` through `server` on options.port, on
// its own connection. Returns true when the server accepted it. On failure
// `error` is replaced with the reason: "Invalid email address: " and the
// address when the sender or recipient holds a control byte (nothing is
// sent then), otherwise libcurl's text for the result, with one line of
// detail written to `diagnostics`. Everything it creates is released before
// it returns.
bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error,
              std::ostream& diagnostics);

// As above, with the detail line going to standard error.
bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const std::string& body, const std::string& password, std::string& error);

// As above, with the body already in its wire form (prepareBody), so that a
// run with many recipients prepares it once.
bool sendMail(const SendOptions& options, const std::string& recipient, const std::string& server,
              const BodyForm& body, const std::string& password, std::string& error,
              std::ostream& diagnostics);

}  // namespace envoi::delivery
