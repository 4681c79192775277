// A detached thread and its "done", over the system's threads and a
// manual-reset event.
#include <windows.h>
// After windows.h.
#include <process.h>

#include <new>

#include "platform/worker_thread.hpp"

namespace envoi::platform {
namespace {

using Work = std::function<void()>;

unsigned __stdcall runWork(void* handed) {
  const std::unique_ptr<Work> work(static_cast<Work*>(handed));
  (*work)();
  return 0;
}

}  // namespace

bool runDetached(std::function<void()> work) noexcept {
  std::unique_ptr<Work> handed;
  try {
    handed = std::make_unique<Work>(std::move(work));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // _beginthreadex, not CreateThread: the work uses the C runtime.
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, runWork, handed.get(), 0, nullptr);
  if (thread == 0) return false;
  handed.release();  // the thread's now
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

struct DoneSignal::State {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

DoneSignal::DoneSignal() : state_(std::make_unique<State>()) {}

DoneSignal::~DoneSignal() {
  if (state_->event != nullptr) CloseHandle(state_->event);
}

bool DoneSignal::usable() const noexcept { return state_->event != nullptr; }

// SetEvent and the wait functions order memory: what the setter wrote before
// is visible to the thread whose wait they end.
void DoneSignal::set() noexcept { SetEvent(state_->event); }

bool DoneSignal::waitFor(std::chrono::milliseconds slice) noexcept {
  const auto ms = slice.count() < 0 ? 0 : slice.count();
  return WaitForSingleObject(state_->event, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace envoi::platform
