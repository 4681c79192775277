// The run's settings and the command-line parser that fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace envoi {

// Every setting of one run. A new record holds the defaults; the parser only
// overwrites the fields whose options appear on the command line.
struct SendOptions {
  std::string sender;
  std::string recipient;  // the whole list, split later by the driver
  std::string subject;
  std::string body;    // path of the body file; empty: no body file
  std::string attach;  // path of the attachment; empty: no attachment
  std::string host;    // empty: look up each recipient's mail exchanger
  std::int32_t port = 25;
  std::string user;
  std::string password;  // as typed, or an encrypted token
  bool secure = false;
};

}  // namespace envoi

namespace envoi::app {

// Reads a port number the way a decimal prefix is read: optional leading
// white space, an optional sign, then the longest run of digits; whatever
// follows is ignored. Returns nothing when no digit begins the number or the
// value leaves the signed 32-bit range.
std::optional<std::int32_t> convertPort(const std::string& text);

// Fills `options` from argv[1..argc-1]. Writes its diagnostics, one line
// each, to `err` and returns false when the command line is unusable.
// Opens nothing and writes nothing else.
bool parseArguments(int argc, const char* const* argv, SendOptions& options, std::ostream& err);

// The indexes of the arguments that parseArguments takes as values of
// "--password", in order. Walks argv by the parser's own rules (a
// value-taking option always consumes the next argument, whatever it looks
// like) and stops at the first argument it would reject as unknown.
std::vector<int> findPasswordValues(int argc, const char* const* argv);

// Overwrites every "--password" value in the process's own argument vector
// with "x" bytes, so the process list no longer shows it. The length stays,
// the content goes.
void hidePasswordValues(int argc, char** argv);

}  // namespace envoi::app
