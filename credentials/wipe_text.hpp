// Overwriting a secret before its memory is given back.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/wipe.hpp"

namespace envoi::credentials {

// Overwrites the bytes of `text` with zeros, in a way the compiler keeps, and
// leaves it empty. The whole room it holds goes, so that bytes left behind
// by a shortening (a dropped line end, a resize) go too.
inline void wipeText(std::string& text) noexcept {
  platform::secureZero(text.data(), text.capacity());
  text.clear();
}

// How much of the stack below its caller's frame wipeStack overwrites.
constexpr std::size_t kStackWipe = 256 * 1024;

// Overwrites kStackWipe bytes of the stack below the caller's frame with
// zeros: what the calls made so far left there goes, such as the vector
// registers that the dynamic linker saves while it binds a function on its
// first call, which may still hold bytes that a copy of the password passed
// through. Called once the secrets that the calls so far handled are wiped or
// handed over: when the mailer holds the password, and at the end of main.
void wipeStack() noexcept;

// Wipes the text it is given when it goes out of scope, however the scope is
// left (an early return, an exception). The text must outlive it.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipeText(text_); }

 private:
  std::string& text_;
};

// A secret that its owner holds for as long as it lives: taken over without
// a copy, never copied, and wiped when it goes.
class SecretText {
 public:
  explicit SecretText(std::string text) noexcept : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipeText(text_); }

  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace envoi::credentials
