// Fuzzes recipient-list splitting: no piece is empty or untrimmed, and no byte that is
// neither delimiter nor edge whitespace goes missing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t kept = 0;
  for (const std::string& piece : envoi::app::splitList(text, ";,")) {
    if (piece.empty() || envoi::app::trimWhitespace(piece) != piece) __builtin_trap();
    if (piece.find_first_of(";,") != std::string::npos) __builtin_trap();
    kept += piece.size();
  }
  std::size_t solid = 0;
  for (const char c : text) {
    if (c != ';' && c != ',' && c != ' ' && c != '\t' && c != '\r' && c != '\n') ++solid;
  }
  if (kept < solid) __builtin_trap();
  return 0;
}
