// Work handed to a thread of its own that nobody joins, and the one-time
// "done" it gives back, waited for in slices.
//
// On Windows both are the system's own, not the C++ library's, whose
// threads and condition variables there come from the mingw-w64 runtime
// (winpthreads). Under load, two of its faults hung envoi for good: a timed
// condition-variable wait that gave up its slice just as the other thread
// signalled, which then blocked on the variable's internal gate; and a
// detached thread that started and ended without running its work, whose
// bookkeeping another thread's end had recycled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace envoi::platform {

// Runs `work` on a new thread that ends by itself. False, with `work` not
// run, when no thread could be had.
bool runDetached(std::function<void()> work) noexcept;

class DoneSignal {
 public:
  DoneSignal();
  ~DoneSignal();
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  // False when the system could not make the signal: then nothing may wait on it.
  bool usable() const noexcept;
  // Marks it done and wakes the waiter; from any thread. What the setter
  // wrote before is seen by the waiter that returns true.
  void set() noexcept;
  // True once set; false when `slice` passed first.
  bool waitFor(std::chrono::milliseconds slice) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace envoi::platform
