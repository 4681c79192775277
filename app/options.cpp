// Command-line parsing: exact option texts, values taken verbatim.
#include "app/options.hpp"

#include <cstring>

namespace envoi::app {
namespace {

bool isPortSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the value of a value-taking option goes; nullptr for "-u", whose
// value is passed over.
struct ValueOption {
  const char* text;
  std::string SendOptions::*field;
};

const ValueOption kValueOptions[] = {
    {"--sender", &SendOptions::sender},     {"--recipient", &SendOptions::recipient},
    {"--subject", &SendOptions::subject},   {"--body", &SendOptions::body},
    {"--attach", &SendOptions::attach},     {"--host", &SendOptions::host},
    {"--user", &SendOptions::user},         {"--password", &SendOptions::password},
    {"-u", nullptr},
};

}  // namespace

std::optional<std::int32_t> convertPort(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isPortSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // The magnitude may reach 2^31 for the most negative value; stop as soon as
  // it passes that, so long digit runs cannot overflow.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool parseArguments(int argc, const char* const* argv, SendOptions& options, std::ostream& err) {
  int index = 1;
  while (index < argc) {
    const char* argument = argv[index];
    const bool hasValue = index + 1 < argc;
    bool matched = false;
    if (hasValue) {
      for (const auto& option : kValueOptions) {
        if (std::strcmp(argument, option.text) == 0) {
          if (option.field != nullptr) options.*option.field = argv[index + 1];
          matched = true;
          break;
        }
      }
      if (!matched && std::strcmp(argument, "--port") == 0) {
        const std::string value = argv[index + 1];
        const auto port = convertPort(value);
        if (!port) {
          err << "Invalid port: " << value << "\n";
          return false;
        }
        options.port = *port;
        matched = true;
      }
      if (matched) {
        index += 2;
        continue;
      }
    }
    if (std::strcmp(argument, "--secure") == 0) {
      options.secure = true;
      index += 1;
      continue;
    }
    err << "Unknown argument: " << argument << "\n";
    return false;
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
  int index = 1;
  while (index < argc) {
    const char* argument = argv[index];
    bool takesValue = std::strcmp(argument, "--port") == 0;
    for (const auto& option : kValueOptions) {
      if (std::strcmp(argument, option.text) == 0) takesValue = true;
    }
    if (takesValue && index + 1 < argc) {
      if (std::strcmp(argument, "--password") == 0) found.push_back(index + 1);
      index += 2;
    } else if (std::strcmp(argument, "--secure") == 0) {
      index += 1;
    } else {
      break;
    }
  }
  return found;
}

void hidePasswordValues(int argc, char** argv) {
  for (const int index : findPasswordValues(argc, argv)) {
    std::memset(argv[index], 'x', std::strlen(argv[index]));
  }
}

}  // namespace envoi::app
