// A detached thread and its "done", over the C++ library's thread and
// condition variable.
#include "platform/worker_thread.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace envoi::platform {

bool runDetached(std::function<void()> work) noexcept {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

struct DoneSignal::State {
  std::mutex mutex;
  std::condition_variable woken;
  bool done = false;
};

DoneSignal::DoneSignal() : state_(std::make_unique<State>()) {}

DoneSignal::~DoneSignal() = default;

bool DoneSignal::usable() const noexcept { return true; }

void DoneSignal::set() noexcept {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->done = true;
  state_->woken.notify_all();
}

bool DoneSignal::waitFor(std::chrono::milliseconds slice) noexcept {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->woken.wait_for(lock, slice, [this] { return state_->done; });
}

}  // namespace envoi::platform
