// Work handed to a thread of its own that nobody joins, and the one-time
// "done" it gives back, waited for in slices.
//
// On Windows both are the system's own (a thread and an event), not the C++
// library's: those come from the mingw-w64 runtime's pthreads layer, whose
// timed condition-variable wait can block for good when a signal meets its
// timeout, and whose detached threads can end without running their work.
// Either would hang a lookup that must give up at its deadline.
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
