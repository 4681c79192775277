// The run's settings and the command-line parser that fills them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/failure.hpp"

namespace envoi::app {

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

// How an option reads the command line, and what it does with what it reads.
enum class OptionKind {
  text,     // takes the next argument, stored verbatim
  path,     // the same, the text naming a file
  port,     // takes the next argument, converted by convertPort
  flag,     // takes nothing; sets a switch
  ignored,  // takes the next argument and passes it over
};

// True for every kind but a flag: the argument after the option is its
// value, whatever it looks like.
constexpr bool takesValue(OptionKind kind) { return kind != OptionKind::flag; }

// One option of the command line: its exact text, its kind, and the field it
// fills. Only the field pointer that fits the kind is set; an ignored option
// has none.
struct OptionSpec {
  const char* name;
  OptionKind kind;
  std::string SendOptions::*textField = nullptr;
  std::int32_t SendOptions::*portField = nullptr;
  bool SendOptions::*flagField = nullptr;
};

constexpr OptionSpec textOption(const char* name, std::string SendOptions::*field) {
  return {name, OptionKind::text, field, nullptr, nullptr};
}
constexpr OptionSpec pathOption(const char* name, std::string SendOptions::*field) {
  return {name, OptionKind::path, field, nullptr, nullptr};
}
constexpr OptionSpec portOption(const char* name, std::int32_t SendOptions::*field) {
  return {name, OptionKind::port, nullptr, field, nullptr};
}
constexpr OptionSpec flagOption(const char* name, bool SendOptions::*field) {
  return {name, OptionKind::flag, nullptr, nullptr, field};
}
constexpr OptionSpec ignoredOption(const char* name) {
  return {name, OptionKind::ignored, nullptr, nullptr, nullptr};
}

// Every option envoi accepts. The parser, the password search and the bash
// completion (checked by a unit test) all follow this table.
inline constexpr OptionSpec kOptions[] = {
    textOption("--sender", &SendOptions::sender),
    textOption("--recipient", &SendOptions::recipient),
    textOption("--subject", &SendOptions::subject),
    pathOption("--body", &SendOptions::body),
    pathOption("--attach", &SendOptions::attach),
    textOption("--host", &SendOptions::host),
    portOption("--port", &SendOptions::port),
    textOption("--user", &SendOptions::user),
    textOption("--password", &SendOptions::password),
    flagOption("--secure", &SendOptions::secure),
    ignoredOption("-u"),  // accepted and ignored, together with its value
};

// Reads a port number the way a decimal prefix is read: optional leading
// white space, an optional sign, then the longest run of digits; whatever
// follows is ignored. Fails with "Invalid port: " and the text (no detail)
// when no digit begins the number or the value leaves the signed 32-bit range.
Result<std::int32_t> convertPort(const std::string& text);

// Fills `options` from argv[1..argc-1]. Writes its diagnostics, one line
// each, to `err` and returns false when the command line is unusable.
// Opens nothing and writes nothing else.
bool parseArguments(int argc, const char* const* argv, SendOptions& options, std::ostream& err);

// The indexes of the arguments that parseArguments takes as values of
// "--password", in order. Walks argv by the parser's own rules (a
// value-taking option always consumes the next argument, whatever it looks
// like) and stops at the first argument it would reject as unknown.
std::vector<int> findPasswordValues(int argc, const char* const* argv);

// Finds the "--password" values in the `count` `arguments` (the list the
// run parses, platform::programArguments') and overwrites each with "x" bytes wherever
// other processes can read the process's own arguments (`argc`, `argv`, as
// main got them: platform::hideArguments), so the process list no longer
// shows it. The length stays, the content goes. Returns their indexes in
// `arguments`, as findPasswordValues.
std::vector<int> hidePasswordValues(int count, const char* const* arguments, int argc, char** argv);

}  // namespace envoi::app
