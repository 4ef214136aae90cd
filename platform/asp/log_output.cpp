#include "platform/asp/log_output.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>
#include <thread>

namespace platform::asp {

namespace {

void ToStderr(const std::string& line) { WriteStderr(line); }

}  // namespace

// Shared by the queue and its writer thread, so that a writer still
// waiting on its descriptor when the queue goes keeps what it uses.
struct LineQueue::State {
  const int fd;
  const size_t max_bytes;
  const std::string prefix;
  std::mutex mutex;
  std::condition_variable wake;     // lines to write, or the queue's end
  std::condition_variable written;  // a batch went out
  std::string pending;   // guarded by mutex
  size_t dropped = 0;    // guarded by mutex
  uint64_t added = 0;    // lines taken in; guarded by mutex
  uint64_t done = 0;     // of those, written out (or failed); guarded by mutex
  bool started = false;  // guarded by mutex
  bool ending = false;   // guarded by mutex

  State(int f, size_t max, std::string p) : fd(f), max_bytes(max), prefix(std::move(p)) {}

  static void Work(const std::shared_ptr<State>& self) {
    State& s = *self;
    std::string out;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      s.wake.wait(lock, [&s] { return !s.pending.empty() || s.dropped > 0 || s.ending; });
      if (s.pending.empty() && s.dropped == 0) return;  // ending
      out.swap(s.pending);
      const uint64_t upto = s.added;
      const size_t dropped = s.dropped;
      s.dropped = 0;
      lock.unlock();
      if (dropped > 0) out += s.prefix + std::to_string(dropped) + " lines dropped: the output was not taken in time\n";
      (void)WriteAll(s.fd, out);
      out.clear();
      lock.lock();
      s.done = upto;
      s.written.notify_all();
    }
  }
};

LineQueue::LineQueue(int fd, size_t max_bytes, std::string prefix)
    : state_(std::make_shared<State>(fd, max_bytes, std::move(prefix))) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->wake.notify_all();
}

void LineQueue::Add(std::string_view line) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.pending.size() + line.size() > s.max_bytes) {
    ++s.dropped;
    return;
  }
  s.pending.append(line);
  ++s.added;
  if (!s.started) {
    try {
      std::thread([state = state_] { State::Work(state); }).detach();
      s.started = true;
    } catch (const std::system_error&) {
      // No thread to be had: this line at least goes out now.
      std::string out;
      out.swap(s.pending);
      s.done = s.added;
      lock.unlock();
      (void)WriteAll(s.fd, out);
      return;
    }
  }
  lock.unlock();
  s.wake.notify_one();
}

bool LineQueue::Flush(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const uint64_t target = s.added;
  return s.written.wait_for(lock, limit, [&s, target] { return s.done >= target; });
}

namespace {

// The process's queue for stderr; never destroyed, so that lines queued
// as the process ends (from threads left running) have a queue to go to.
LineQueue& StderrQueue() {
  static LineQueue* queue = new LineQueue(STDERR_FILENO, 1 << 20, "orvel-host: ");
  return *queue;
}

}  // namespace

void WriteStderr(std::string_view line) { StderrQueue().Add(line); }

bool FlushStderr(std::chrono::milliseconds limit) { return StderrQueue().Flush(limit); }

namespace {

class QueuedStderrLines final : public platform::ErrorLineSink {
 public:
  void Write(std::string_view line) override { WriteStderr(line); }
};

}  // namespace

platform::ErrorLineSink& StderrLines() {
  static QueuedStderrLines* lines = new QueuedStderrLines;  // never destroyed, as the queue
  return *lines;
}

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
