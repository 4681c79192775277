// What a finished transfer came to: libcurl's code, how the transfer ended
// early and what the server said, turned into the attempt's outcome. Pure:
// the Mailer gathers the facts, this judges them.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/failure.hpp"
#include "delivery/smtp/transfer_limits.hpp"

namespace envoi::delivery {

// What one transfer showed when it ended.
struct TransferFacts {
  CURLcode result = CURLE_OK;          // curl_easy_perform's
  EarlyEnd earlyEnd = EarlyEnd::None;  // why the transfer ended it, if it did
  std::string curlDetail;              // libcurl's error buffer; empty when it left none
  bool greeted = false;                // the server's greeting was a 2xx one
  bool offeredStartTls = false;        // an EHLO reply offered STARTTLS in any spelling
  bool mailSent = false;               // a MAIL command went out
  bool startTlsSent = false;           // a STARTTLS command went out
  bool lastReplyRefused = false;       // the last reply was a 4xx or 5xx one, or none
  std::string lastReply;               // its text, as ServerReplies keeps it
  std::string server;                  // the server's name, as the recipient's list gave it
  std::string attachmentPath;          // the attachment's path, when there is one
  // Done, or why the attachment could not be read (the detail), when the
  // transfer ended on it.
  Result<void> attachmentRead;
  Result<void> trustStore;  // the CA store loaded, or why not (the error)
};

// How one connection (or the connections to one address) ended.
struct Outcome {
  // A server took the message.
  static Outcome accepted();
  // Before any transfer ran.
  static Outcome refused(Failure why);

  bool isAccepted = false;
  bool tryNext = false;          // nothing can have been stored: another server may be tried
  bool greeted = false;          // the server greeted on some connection
  bool offeredStartTls = false;  // ... and offered STARTTLS in some form
  CURLcode result = CURLE_OK;    // of the transfer, when one ran
  // It failed after STARTTLS went out and before MAIL did: in the upgrade,
  // or before TLS could serve the envelope.
  bool lostInUpgrade = false;
  Failure why;  // the summary's reason and the diagnostics line
};

// The outcome of a finished transfer under `limits`. Accepted on CURLE_OK.
// Otherwise, libcurl's text for the code, and as detail libcurl's own text
// (or that text again), followed by " (server said: ...)" when the last
// reply refused; another server may be tried while no MAIL went out and the
// server did not greet or TLS failed. Before that:
// - an attachment that could not be read: libcurl's text for
//   CURLE_READ_ERROR, "Cannot read <path>: <reason>", no other server;
// - a CA store that did not load (CURLE_SSL_CACERT_BADFILE): its reason;
// - a transfer ended early for time ("No reply within N seconds", "No reply
//   to the end of the message within N seconds", "The message went out at
//   less than B bytes a second for N seconds": CURLE_OPERATION_TIMEDOUT),
//   for a line that is no reply (CURLE_WEIRD_SERVER_REPLY), for SMTPUTF8
//   missing or misspelt ("Server does not offer SMTPUTF8[ in upper case]: "
//   and the server, no other server), for STARTTLS misspelt where TLS is
//   demanded ("Server does not offer STARTTLS in upper case: " and the
//   server, CURLE_USE_SSL_FAILED, the next server may be tried), or for
//   STARTTLS offered to a connection that logs in in the clear
//   (CURLE_USE_SSL_FAILED, no other server).
Outcome judgeTransfer(const TransferFacts& facts, const TransferLimits& limits);

// True when the address never answered: no greeting, and the connection
// failed or timed out. The run tries it no more.
bool unreachable(const Outcome& outcome);

}  // namespace envoi::delivery
