// Writing the host's log lines to a descriptor that may fail: a file on a
// full disk, a pipe whose reader went away ("orvel-host | head"), a closed
// descriptor. A failed write loses its lines but never ends the process or
// holds up serving; the operator hears of it on stderr once, not per line.
//
// Thread safety: WriteAll may be called from any thread; a
// LogWriteFailures may be shared between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform::asp {

// Writes all of `text` to `fd`, again after an interrupted or short write.
// SIGPIPE is blocked on the calling thread meanwhile, so a pipe without a
// reader fails the write with EPIPE rather than ending the process, and a
// SIGPIPE that the write raised is taken back. Returns 0, or the errno of
// the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, std::string_view text);

// Reports the failed writes of one log on stderr: the first failure of each
// kind (errno), and once a write goes through again, how many bytes were
// lost meanwhile; after that, each kind is reported again.
class LogWriteFailures {
 public:
  // `log` names the log in the reports: "access log".
  explicit LogWriteFailures(std::string log) : log_(std::move(log)) {}

  // A write of `bytes` failed with `error`; its bytes are lost.
  void Failed(int error, size_t bytes);
  // A write went through.
  void Succeeded() {
    if (failing_.load(std::memory_order_relaxed)) Recovered();
  }

 private:
  void Recovered();

  const std::string log_;
  std::mutex mutex_;
  std::set<int> reported_;  // guarded by mutex_
  size_t lost_ = 0;         // guarded by mutex_
  std::atomic<bool> failing_{false};  // set under mutex_; Succeeded looks without it
};

}  // namespace platform::asp
