// The run driver and its text helpers.
#include "app/driver.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "credentials/wipe_text.hpp"
#include "delivery/message/body_text.hpp"
#include "delivery/message/shown_text.hpp"

namespace envoi::app {
namespace {

constexpr const char* kWhitespace = " \t\r\n";

// Writes `text` to `out` in one piece and flushes it. When `out` does not
// take it all, names the cause on `err` and returns false.
bool writeResult(std::ostream& out, std::ostream& err, const std::string& text) {
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (out) return true;
  const int cause = errno;
  std::string line = "Cannot write the summary";
  if (cause != 0) line += std::string(": ") + std::strerror(cause);
  err << delivery::diagnosticText(line) << "\n" << std::flush;
  return false;
}

// The run's one line for a body it cannot use, after the detail on
// standard error that `failure` may carry.
void reportUnusableBody(std::ostream& out, std::ostream& err, const Failure& failure) {
  if (!failure.detail.empty())
    err << delivery::diagnosticText(failure.detail) << "\n" << std::flush;
  writeResult(out, err, "Failed: " + delivery::summaryText(failure.error) + "\n");
}

// The run's mailer; one that cannot be made for want of memory fails every
// recipient so.
SendFunction startMailer(const Seams& seams, const SendOptions& options, std::string body,
                         const std::string& password) {
  try {
    return seams.startMailer(options, std::move(body), password);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return [](const std::string&, const std::vector<std::string>&) -> Result<void> {
    return Failure{kOutOfMemory, ""};
  };
}

// Looks up `recipient`'s servers (unless `host` names one) and has the
// message sent there. Done when it was accepted.
template <typename Interrupted>
Result<void> deliver(const Seams& seams, const std::string& host, const SendFunction& sendMail,
                     const Interrupted& interrupted, const std::string& recipient) {
  if (interrupted()) return Failure::stop();
  if (seams.checkAddress) {
    Result<void> checked = seams.checkAddress(recipient);
    if (!checked) return checked;
  }
  Result<std::vector<std::string>> servers =
      host.empty() ? seams.lookupMailExchangers(recipient) : std::vector<std::string>{host};
  // A lookup that a stop cut short names no reason of its own.
  if (!servers) return interrupted() ? Failure::stop() : servers.failure();
  // A lookup can take long; a stop asked for meanwhile keeps the message back.
  if (interrupted()) return Failure::stop();
  return sendMail(recipient, *servers);
}

// Why `recipient` failed (`done` false), or nothing (`done` true): a stop as
// kInterrupted, an allocation failure as kOutOfMemory, else the failure's
// own reason.
template <typename Interrupted>
std::string reasonFor(const Seams& seams, const std::string& host, const SendFunction& sendMail,
                      const Interrupted& interrupted, const std::string& recipient, bool& done) {
  done = false;
  try {
    const Result<void> sent = deliver(seams, host, sendMail, interrupted, recipient);
    if (sent) {
      done = true;
      return {};
    }
    if (sent.failure().stopped) return kInterrupted;
    return sent.failure().error;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return interrupted() ? kInterrupted : kOutOfMemory;
}

// Reads `file` to its end into pieces and sets `total` to their size; no
// a stop (Failure::stop) when one came first; else why not, in the error.
// A stream's bytes are gathered in pieces of 1 MiB, and at most `cap` of
// them; a regular file gets its room at once, and may give no more than that.
Result<std::vector<std::string>> readPieces(delivery::InputFile& file,
                                            const delivery::StopFlag* stop, std::uint64_t cap,
                                            std::uint64_t& total) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const delivery::Reading reading = delivery::readingOf(file);
  const long long size = file.regularSize();
  const bool stream = reading != delivery::Reading::kSized;
  std::vector<std::string> pieces(1);
  if (!stream && size > 0) pieces.back().reserve(static_cast<std::size_t>(size));
  const auto take = [&](const char* data, std::size_t length) -> Result<void> {
    if (stream && pieces.back().size() + length > kPiece) pieces.emplace_back().reserve(kPiece);
    pieces.back().append(data, length);
    return {};
  };
  if (Result<void> read = delivery::readToEnd(file, stop, cap, "read", total, take); !read)
    return read.failure();
  return pieces;
}

// The pieces as one text, each released once copied: a string grown step by
// step would for a moment need its old and its new buffer.
std::string joinPieces(std::vector<std::string>& pieces, std::uint64_t total) {
  if (pieces.size() == 1) return std::move(pieces.back());
  std::string content;
  content.reserve(total);
  for (std::string& piece : pieces) {
    content += piece;
    std::string().swap(piece);
  }
  return content;
}

// Fills `options` from the command line, then lets the arguments go, usable
// or not. False when they are not usable.
bool parseThenForget(int argc, const char* const* argv, const Seams& seams, SendOptions& options,
                     std::ostream& err) {
  const bool usable = parseArguments(argc, argv, options, err);
  if (seams.forgetArguments) seams.forgetArguments();
  return usable;
}

// Sends to each recipient in turn through the run's mailer, which ends
// here, before the library is released. The run's copies of the password
// are wiped as soon as the mailer holds its own.
void sendToEach(const Seams& seams, SendOptions& options, std::string body, std::string& password,
                std::vector<std::string>& succeeded, std::vector<DeliveryFailure>& failed) {
  const SendFunction sendMail = startMailer(seams, options, std::move(body), password);
  credentials::wipeText(password);
  credentials::wipeText(options.password);
  // What reading and decoding the password left in the stack below goes too,
  // before the transfers' frames take that room.
  credentials::wipeStack();

  const auto interrupted = [&seams] { return seams.interrupted && seams.interrupted(); };
  for (const std::string& recipient : splitList(options.recipient, kRecipientSeparators)) {
    bool done = false;
    std::string reason = reasonFor(seams, options.host, sendMail, interrupted, recipient, done);
    if (done) {
      succeeded.push_back(recipient);
    } else {
      failed.push_back(DeliveryFailure{recipient, std::move(reason)});
    }
  }
}

}  // namespace

std::string trimWhitespace(const std::string& text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitList(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end =
        delimiters.empty() ? std::string::npos : text.find_first_of(delimiters, start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trimWhitespace(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end >= text.size()) return pieces;
    start = end + 1;
  }
}

Result<std::string> readBodyFile(const std::string& path, const delivery::StopFlag* stop,
                                 std::uint64_t cap) {
  delivery::InputFile file;
  if (const Result<void> opened = file.open(path); !opened) {
    const std::string line = "Cannot open file: " + path;
    return Failure{line, line + ": " + opened.failure().error};
  }
  const auto failure = [&path](const std::string& reason) {
    return Failure{"Cannot read file: " + path + ": " + reason, ""};
  };
  try {
    std::uint64_t total = 0;
    auto pieces = readPieces(file, stop, cap, total);
    if (!pieces && pieces.failure().stopped) return pieces.failure();
    if (!pieces) return failure(pieces.failure().error);
    auto text = delivery::bodyTextOf(joinPieces(*pieces, total));
    if (!text) return failure(text.failure().error);
    return std::move(text).value();
  } catch (const std::bad_alloc&) {
    return failure("too large for memory");
  } catch (const std::length_error&) {
    return failure("too large for memory");
  }
}

std::string formatSummary(const std::vector<std::string>& succeeded,
                          const std::vector<DeliveryFailure>& failed) {
  std::string summary;
  if (!succeeded.empty()) {
    summary += "Succeeded: ";
    for (std::size_t i = 0; i < succeeded.size(); ++i) {
      if (i > 0) summary += "; ";
      summary += delivery::summaryText(succeeded[i]);
    }
    summary += "\n";
  }
  if (!failed.empty()) {
    summary += "Failed: ";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      if (i > 0) summary += "; ";
      summary += delivery::summaryText(failed[i].recipient) + " -> '" +
                 delivery::summaryText(failed[i].message) + "'";
    }
    summary += "\n";
  }
  return summary;
}

int runEnvoi(int argc, const char* const* argv, const Seams& seams, std::ostream& out,
             std::ostream& err) {
  SendOptions options;
  const credentials::WipeOnExit forgetPassword(options.password);  // however the run ends
  if (!parseThenForget(argc, argv, seams, options, err)) {
    writeResult(out, err, "Failed: Invalid Arguments\n");
    return 1;
  }

  if (const Result<void> ready = seams.initLibrary(); !ready) {
    err << delivery::diagnosticText(std::string(kNoWipingMemory) + ": " + ready.failure().error)
        << "\n"
        << std::flush;
    writeResult(out, err, std::string("Failed: ") + kNoWipingMemory + "\n");
    return 1;
  }

  std::string body;
  if (!options.body.empty()) {
    // A stop while the body is awaited leaves it unread: the recipients
    // below then fail as interrupted, and no part of it is sent.
    Result<std::string> content = readBodyFile(options.body, seams.stopFlag);
    if (content) {
      body = std::move(content).value();
    } else if (!content.failure().stopped) {
      reportUnusableBody(out, err, content.failure());
      seams.releaseLibrary();
      return 1;
    }
  }

  std::optional<std::string> decoded = seams.decodePassword(options.password);
  std::string password = decoded ? std::move(*decoded) : options.password;

  std::vector<std::string> succeeded;
  std::vector<DeliveryFailure> failed;
  sendToEach(seams, options, std::move(body), password, succeeded, failed);
  const bool stopped = seams.interrupted && seams.interrupted();

  const bool written = writeResult(out, err, formatSummary(succeeded, failed));
  seams.releaseLibrary();
  return failed.empty() && !stopped && written ? 0 : 1;
}

}  // namespace envoi::app
