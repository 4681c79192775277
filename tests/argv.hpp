// Builds an argument vector for tests, program name first.
#pragma once

#include <string>
#include <vector>

namespace envoi::testing {

class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "envoi");
    for (const auto& a : args_) pointers_.push_back(a.c_str());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<const char*> pointers_;
};

}  // namespace envoi::testing
