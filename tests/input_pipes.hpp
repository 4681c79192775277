// Pipes and FIFOs for the input tests, with writers that run beside the test.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace envoi::testing {

// A pipe whose read end is reached by path, as a process substitution gives
// it, with `data` written into it by a thread of its own; the write end
// closes once all is written.
class FedPipe {
 public:
  explicit FedPipe(std::string data) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    readEnd_ = ends[0];
    writer_ = std::thread([data = std::move(data), fd = ends[1]] {
      // A reader that stops early makes the write fail, not the process end.
      sigset_t broken;
      sigemptyset(&broken);
      sigaddset(&broken, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &broken, nullptr);
      for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;  // the reader is gone
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  ~FedPipe() {
    if (readEnd_ >= 0) ::close(readEnd_);  // a writer still blocked gets EPIPE
    if (writer_.joinable()) writer_.join();
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(readEnd_); }

 private:
  int readEnd_ = -1;
  std::thread writer_;
};

// Sets `flag` after `delay`, from a thread of its own, as a signal handler would.
class LateStop {
 public:
  LateStop(envoi::delivery::StopFlag& flag, std::chrono::milliseconds delay)
      : thread_([&flag, delay] {
          std::this_thread::sleep_for(delay);
          flag = SIGTERM;
        }) {}
  LateStop(const LateStop&) = delete;
  LateStop& operator=(const LateStop&) = delete;
  ~LateStop() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace envoi::testing
