// Command-line parsing: exact option texts, values taken verbatim.
#include "app/options.hpp"

#include <cstring>
#include <optional>

#include "base/ascii.hpp"
#include "credentials/wipe_text.hpp"
#include "delivery/message/shown_text.hpp"
#include "platform/process.hpp"

namespace envoi::app {
namespace {

bool isPortSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The option whose text is the whole argument, byte for byte; nullptr when
// there is none.
const OptionSpec* findOption(const char* argument) {
  for (const auto& option : kOptions) {
    if (std::strcmp(argument, option.name) == 0) return &option;
  }
  return nullptr;
}

// One step of a walk over the arguments: a recognised option with its value,
// or the argument that ends the walk.
struct ArgumentStep {
  const OptionSpec* option;  // nullptr: argv[index] is not usable as an option
  int index;                 // the option's own argument
  int value;                 // the argument of its value; 0 for a flag
};

// The one walk over argv[1..argc-1] by the option table, for the parser and
// the password search alike. A value-taking option consumes the next argument
// whatever it looks like; an argument that is no option, or a value-taking
// option with nothing after it, is the last step.
class ArgumentWalk {
 public:
  ArgumentWalk(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // The next step; nothing once every argument is used or an unusable one
  // has been returned.
  std::optional<ArgumentStep> next() {
    if (index_ >= argc_) return std::nullopt;
    const int at = index_;
    const OptionSpec* option = findOption(argv_[at]);
    if (option != nullptr && !takesValue(option->kind)) {
      index_ = at + 1;
      return ArgumentStep{option, at, 0};
    }
    if (option != nullptr && at + 1 < argc_) {
      index_ = at + 2;
      return ArgumentStep{option, at, at + 1};
    }
    index_ = argc_;
    return ArgumentStep{nullptr, at, 0};
  }

 private:
  int argc_;
  const char* const* argv_;
  int index_ = 1;
};

// Stores what one recognised option says into `options`; `value` is nullptr
// for a flag. Writes the line for an unusable port to `err` and returns false.
bool applyOption(const OptionSpec& option, const char* value, SendOptions& options,
                 std::ostream& err) {
  switch (option.kind) {
    case OptionKind::text:
    case OptionKind::path:
      // A password given again may need more room: the old one must not be
      // left behind in the room given back.
      if (option.textField == &SendOptions::password) credentials::wipeText(options.password);
      options.*option.textField = value;
      break;
    case OptionKind::port: {
      const Result<std::int32_t> port = convertPort(value);
      if (!port) {
        err << delivery::diagnosticText(port.failure().error) << "\n";
        return false;
      }
      options.*option.portField = *port;
      break;
    }
    case OptionKind::flag:
      options.*option.flagField = true;
      break;
    case OptionKind::ignored:
      break;
  }
  return true;
}

}  // namespace

Result<std::int32_t> convertPort(const std::string& text) {
  const Failure invalid{"Invalid port: " + text, {}};
  std::size_t i = 0;
  while (i < text.size() && isPortSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !isAsciiDigit(text[i])) return invalid;
  // The magnitude may reach 2^31 for the most negative value; stop as soon as
  // it passes that, so long digit runs cannot overflow.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return invalid;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool parseArguments(int argc, const char* const* argv, SendOptions& options, std::ostream& err) {
  ArgumentWalk walk(argc, argv);
  while (const auto step = walk.next()) {
    if (step->option == nullptr) {
      err << delivery::diagnosticText(std::string("Unknown argument: ") + argv[step->index])
          << "\n";
      return false;
    }
    const char* value = step->value > 0 ? argv[step->value] : nullptr;
    if (!applyOption(*step->option, value, options, err)) return false;
  }

  bool usable = true;
  if (options.sender.empty()) {
    err << "Sender address is required.\n";
    usable = false;
  }
  if (options.recipient.empty()) {
    err << "Recipient address is required.\n";
    usable = false;
  }
  return usable;
}

std::vector<int> findPasswordValues(int argc, const char* const* argv) {
  std::vector<int> found;
  ArgumentWalk walk(argc, argv);
  while (const auto step = walk.next()) {
    if (step->option == nullptr) break;
    if (step->option->textField == &SendOptions::password) found.push_back(step->value);
  }
  return found;
}

std::vector<int> hidePasswordValues(int count, const char* const* arguments, int argc,
                                    char** argv) {
  std::vector<int> hidden = findPasswordValues(count, arguments);
  platform::hideArguments(argc, argv, hidden);
  return hidden;
}

}  // namespace envoi::app
