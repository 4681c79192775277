// The run driver: from the argument vector to the summary and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "base/failure.hpp"
#include "delivery/message/bounded_read.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::app {

// One recipient that was not accepted, and why.
struct DeliveryFailure {
  std::string recipient;
  std::string message;
};

// Sends the run's message to `recipient` through the first of `servers`
// that can be reached (the next one only while no message could have been
// stored); done, or why not (a stop: Failure::stop()).
using SendFunction = std::function<Result<void>(const std::string& recipient,
                                                const std::vector<std::string>& servers)>;

// The driver's ways out to the libraries and the network. main() wires the
// real ones; tests hand in fakes, so the driver's bookkeeping can be checked
// without a server.
struct Seams {
  // Once, right after the arguments are parsed, whether or not they were
  // usable: nothing reads them after it, so their secrets can go.
  std::function<void()> forgetArguments;
  // Once, after a successful parse: sets libcurl up with the heap functions
  // that wipe what they free. Done, or libcurl's reason as the error, and
  // the run ends there: no body read, no password decoded or handed over.
  std::function<Result<void>()> initLibrary;
  // Once, after the last line of output, when initLibrary set libcurl up.
  std::function<void()> releaseLibrary;
  // The decrypted password; nothing when the text is no token, which is then
  // the password as typed.
  std::function<std::optional<std::string>(const std::string& typed)> decodePassword;
  // Done when the recipient (and the run's sender) can be used, else why
  // not; asked before anything is looked up or sent, once per recipient.
  // Empty: every address is taken.
  std::function<Result<void>(const std::string& recipient)> checkAddress;
  // The hosts that take mail for the recipient, the preferred one first, or
  // why there are none (a stop: Failure::stop()).
  std::function<Result<std::vector<std::string>>(const std::string& recipient)>
      lookupMailExchangers;
  // Makes the run's mailer from the options, the body text (empty without a
  // body file; handed over, not copied) and the password to send; called once, after the body is
  // loaded and the password settled, before the first recipient. What it
  // returns submits the message to one recipient and owns the mailer: the
  // driver drops it after the last recipient, before releaseLibrary.
  std::function<SendFunction(const SendOptions& options, std::string body,
                             const std::string& password)>
      startMailer;
  // True once the run has been asked to stop (a signal). Read before each
  // recipient and before each submission; empty: never.
  std::function<bool()> interrupted;
  // What sets interrupted() (null: nothing), watched while the body is read.
  const delivery::StopFlag* stopFlag = nullptr;
};

// The reason given to each recipient that an interrupted run did not try,
// and to one whose lookup or submission a stop ended before any connection.
inline constexpr const char* kInterrupted = "Interrupted";
// The reason given to a recipient whose handling ran out of memory.
inline constexpr const char* kOutOfMemory = "Out of memory";
// The line of a run whose libcurl could not be set up (initLibrary); on
// standard error it is followed by ": " and libcurl's reason.
inline constexpr const char* kNoWipingMemory = "Cannot set up the mail library's memory handling";

// The bytes that separate the addresses of "--recipient".
inline constexpr const char* kRecipientSeparators = ";,";

// Drops the bytes " \t\r\n" from both ends of `text`.
std::string trimWhitespace(const std::string& text);

// Splits `text` at every byte of `delimiters`, trims each piece and drops
// the empty ones. Order and duplicates are kept.
std::vector<std::string> splitList(const std::string& text, const std::string& delimiters);

// The whole content of the file at `path`, or why not: a stop
// (Failure::stop()) once `*stop` (when given) is set while a pipe, a FIFO or
// a device is awaited; "Cannot open file: <path>" (its detail "Cannot open
// file: <path>: <reason>", the reason as InputFile::open gives it)
// when it cannot be opened; "Cannot read file: <path>: <reason>" (no detail)
// when it opens but cannot be read (a folder), when a stream (a pipe, a
// FIFO, a device, or a regular file of size 0 as kernel files show) gives
// more than `cap` bytes (capExceededText), when a regular file gives more
// than its size when it was opened ("the file changed while it was read
// (...)"), when the content does not fit in memory ("too large for
// memory"), or when it is malformed UTF-16 (delivery::bodyTextOf's
// reasons). The content is the text to send: UTF-16 with a byte-order mark
// made UTF-8, a UTF-8 byte-order mark dropped.
Result<std::string> readBodyFile(const std::string& path, const delivery::StopFlag* stop = nullptr,
                                 std::uint64_t cap = delivery::kStreamCap);

// The summary: a "Succeeded: " line and a "Failed: " line, each only when
// its list is not empty. Recipients and reasons are written through
// delivery::summaryText, so the summary never has more than two lines.
std::string formatSummary(const std::vector<std::string>& succeeded,
                          const std::vector<DeliveryFailure>& failed);

// Runs one whole send: parse, load the body, settle the password, deliver to
// each recipient in order, write the summary to `out` in one piece. Once
// `seams.interrupted` says so, no further recipient is tried: each left fails
// with kInterrupted. Returns the exit status: 0 when no recipient failed, the
// run was not interrupted and the summary was written; 1 otherwise. A
// libcurl that cannot be set up ends the run before the body is read, with
// kNoWipingMemory on `out` and libcurl's reason after it on `err`. A body
// file that cannot be opened is named on `err` with the reason, and a summary
// (or run-ending line) that `out` does not take is named there too, through
// delivery::diagnosticText like every line of standard error.
int runEnvoi(int argc, const char* const* argv, const Seams& seams, std::ostream& out,
             std::ostream& err);

}  // namespace envoi::app
