// Fuzzes the command-line parser: the input, split at NUL bytes, is the argument vector.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"envoi"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  envoi::app::SendOptions options;
  std::ostringstream err;
  const bool ok =
      envoi::app::parseArguments(static_cast<int>(argv.size()), argv.data(), options, err);
  // A usable command line always has both addresses; an unusable one always says why.
  if (ok && (options.sender.empty() || options.recipient.empty())) __builtin_trap();
  if (!ok && err.str().empty()) __builtin_trap();
  // The password search finds the values the parser stores, the last one winning.
  const auto passwords = envoi::app::findPasswordValues(static_cast<int>(argv.size()), argv.data());
  for (const int index : passwords) {
    if (index < 2 || args[index - 1] != "--password") __builtin_trap();
  }
  if (ok && options.password != (passwords.empty() ? "" : args[passwords.back()])) __builtin_trap();
  return 0;
}
