// The run driver and its text helpers.
#include "app/driver.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/failure.hpp"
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

// The run's one line for a body it cannot use, `e` (readWholeFile's error),
// after the detail on standard error that `e` may carry.
void reportUnusableBody(std::ostream& out, std::ostream& err, const std::exception& e) {
  const auto* file = dynamic_cast<const BodyFileError*>(&e);
  if (file != nullptr && !file->detail().empty())
    err << delivery::diagnosticText(file->detail()) << "\n" << std::flush;
  writeResult(out, err, "Failed: " + delivery::summaryText(e.what()) + "\n");
}

// The reason an error gives a recipient: its text, but never the name of a
// library's internal error.
std::string reasonOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr)
    return kOutOfMemory;
  return e.what();
}

// The run's mailer; one that cannot be made fails every recipient with why.
SendFunction startMailer(const Seams& seams, const SendOptions& options, std::string body,
                         const std::string& password) {
  try {
    return seams.startMailer(options, std::move(body), password);
  } catch (const std::exception& e) {
    return [reason = reasonOf(e)](const std::string&, const std::vector<std::string>&,
                                  std::string& error) {
      error = reason;
      return false;
    };
  }
}

// Looks up `recipient`'s servers (unless `host` names one) and has the
// message sent there. False with `error` set when it was not accepted.
template <typename Interrupted>
bool deliver(const Seams& seams, const std::string& host, const SendFunction& sendMail,
             const Interrupted& interrupted, const std::string& recipient, std::string& error) {
  try {
    if (interrupted()) {
      error = kInterrupted;
      return false;
    }
    if (seams.refuseAddress) {
      if (auto refusal = seams.refuseAddress(recipient)) {
        error = std::move(*refusal);
        return false;
      }
    }
    const std::vector<std::string> servers =
        host.empty() ? seams.lookupMailExchangers(recipient) : std::vector<std::string>{host};
    // A lookup can take long; a stop asked for meanwhile keeps the message back.
    if (interrupted()) {
      error = kInterrupted;
      return false;
    }
    return sendMail(recipient, servers, error);
  } catch (const std::exception& e) {
    // A lookup that a stop cut short names no reason of its own.
    error = interrupted() ? kInterrupted : reasonOf(e);
    return false;
  }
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
  const auto take = [&](const char* data, std::size_t length) {
    if (stream && pieces.back().size() + length > kPiece) pieces.emplace_back().reserve(kPiece);
    pieces.back().append(data, length);
    return true;
  };
  const Result<delivery::ReadToEnd> read = delivery::readToEnd(file, stop, cap, total, take);
  if (!read) return read.failure();
  switch (*read) {
    case delivery::ReadToEnd::kOverCap:
      return Failure{delivery::capExceededText(cap, reading), ""};
    case delivery::ReadToEnd::kGrew:
      return Failure{delivery::sizeChangedText("read", size, static_cast<long long>(total)), ""};
    default:
      return pieces;
  }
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
    std::string error;
    if (deliver(seams, options.host, sendMail, interrupted, recipient, error)) {
      succeeded.push_back(recipient);
    } else {
      failed.push_back(DeliveryFailure{recipient, std::move(error)});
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

std::optional<std::string> readWholeFile(const std::string& path, const delivery::StopFlag* stop,
                                         std::uint64_t cap) {
  delivery::InputFile file;
  if (const Result<void> opened = file.open(path); !opened) {
    const std::string line = "Cannot open file: " + path;
    throw BodyFileError(line, line + ": " + opened.failure().error);
  }
  const auto failure = [&path](const std::string& reason) {
    return std::runtime_error("Cannot read file: " + path + ": " + reason);
  };
  try {
    std::uint64_t total = 0;
    auto pieces = readPieces(file, stop, cap, total);
    if (!pieces && pieces.failure().stopped) return std::nullopt;
    if (!pieces) throw failure(pieces.failure().error);
    auto text = delivery::bodyTextOf(joinPieces(*pieces, total));
    if (!text) throw failure(text.failure().error);
    return std::move(text).value();
  } catch (const std::bad_alloc&) {
    throw failure("too large for memory");
  } catch (const std::length_error&) {
    throw failure("too large for memory");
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

  if (const std::optional<std::string> refused = seams.initLibrary()) {
    err << delivery::diagnosticText(std::string(kNoWipingMemory) + ": " + *refused) << "\n"
        << std::flush;
    writeResult(out, err, std::string("Failed: ") + kNoWipingMemory + "\n");
    return 1;
  }

  std::string body;
  if (!options.body.empty()) {
    try {
      // A stop while the body is awaited leaves it unread: the recipients
      // below then fail as interrupted, and no part of it is sent.
      if (auto content = readWholeFile(options.body, seams.stopFlag)) body = std::move(*content);
    } catch (const std::exception& e) {
      reportUnusableBody(out, err, e);
      seams.releaseLibrary();
      return 1;
    }
  }

  std::string password = seams.decodePassword(options.password);
  if (password.empty() && !options.password.empty()) password = options.password;

  std::vector<std::string> succeeded;
  std::vector<DeliveryFailure> failed;
  sendToEach(seams, options, std::move(body), password, succeeded, failed);
  const bool stopped = seams.interrupted && seams.interrupted();

  const bool written = writeResult(out, err, formatSummary(succeeded, failed));
  seams.releaseLibrary();
  return failed.empty() && !stopped && written ? 0 : 1;
}

}  // namespace envoi::app
