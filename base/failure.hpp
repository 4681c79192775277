// Why a step of a delivery failed, in the two forms a run reports it, and
// the one result type the steps that can fail return.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace envoi {

// What fails a recipient: `error` goes into the summary (one of envoi's own
// texts or libcurl's text for a result code), `detail` is the line of detail
// for standard error (empty: none). A stop request that ended the step is a
// failure of its own kind (`stopped`), with no reason of its own: the run,
// seeing the stop, names none.
struct Failure {
  std::string error;
  std::string detail;
  bool stopped = false;

  static Failure stop() { return Failure{{}, {}, true}; }
};

// A step's value, or why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit, as a return
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// A step without a value: done, or why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return !failure_; }
  explicit operator bool() const noexcept { return ok(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace envoi
