// The command-line contract's own forms of failure, and the one place they
// are made from envoi's results: the body file and the MX lookup raise, a
// submission returns a flag and a text. Nothing inside envoi calls these;
// the driver's seams take the results themselves (app/main.cpp turns the
// password decoder's failure into the seam's "no token").
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "delivery/mailer.hpp"
#include "delivery/message/bounded_read.hpp"
#include "delivery/stop_flag.hpp"

namespace envoi::app {

// What readWholeFile throws when the file cannot be opened: the run's line
// (what()), and the line of detail for standard error, which adds the reason.
class BodyFileError : public std::runtime_error {
 public:
  BodyFileError(const std::string& line, std::string detail)
      : std::runtime_error(line), detail_(std::move(detail)) {}
  const std::string& detail() const noexcept { return detail_; }

 private:
  std::string detail_;
};

// readBodyFile's content, or nothing after a stop. Throws BodyFileError for
// a file that cannot be opened (what(): readBodyFile's error, detail(): its
// detail), std::runtime_error with readBodyFile's error for one that cannot
// be read.
std::optional<std::string> readWholeFile(const std::string& path,
                                         const delivery::StopFlag* stop = nullptr,
                                         std::uint64_t cap = delivery::kStreamCap);

// delivery::lookupMailExchangers' hosts for `recipient`, waiting as
// platform::stopFlag() says; throws std::runtime_error with its error (empty
// for a stop) when there are none.
std::vector<std::string> lookupMailExchangers(const std::string& recipient);

// Sends through `mailer`: true, or false with the reason in `error` (the
// line of detail is the mailer's to write; a stop gives kInterrupted).
bool sendMail(delivery::Mailer& mailer, const std::string& recipient,
              const std::vector<std::string>& servers, std::string& error);

}  // namespace envoi::app
