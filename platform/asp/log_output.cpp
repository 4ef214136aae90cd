#include "platform/asp/log_output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

namespace platform::asp {

namespace {

void ToStderr(const std::string& line) { (void)WriteAll(STDERR_FILENO, line); }

}  // namespace

int WriteAll(int fd, std::string_view text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  // A SIGPIPE pending already is someone else's, and stays.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int error = 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }

  if (error == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return error;
}

void LogWriteFailures::Failed(int error, size_t bytes) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.store(true, std::memory_order_relaxed);
    lost_ += bytes;
    first = reported_.insert(error).second;
  }
  if (first) {
    ToStderr("orvel-host: cannot write the " + log_ + ": " + std::error_code(error, std::generic_category()).message() +
             "; its lines are lost until it can\n");
  }
}

void LogWriteFailures::Recovered() {
  size_t lost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failing_.load(std::memory_order_relaxed)) return;
    failing_.store(false, std::memory_order_relaxed);
    lost = lost_;
    lost_ = 0;
    reported_.clear();
  }
  ToStderr("orvel-host: the " + log_ + " is written again; " + std::to_string(lost) + " bytes were lost\n");
}

}  // namespace platform::asp
