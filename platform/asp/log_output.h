// Writing the host's log lines to a descriptor that may fail: a file on a
// full disk, a pipe whose reader went away ("orvel-host | head"), a closed
// descriptor. A failed write loses its lines but never ends the process or
// holds up serving; the operator hears of it on stderr once, not per line.
//
// Thread safety: WriteAll and WriteStderr may be called from any thread;
// a LogWriteFailures and a LineQueue may be shared between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/os/error_lines.h"

namespace platform::asp {

// Writes all of `text` to `fd`, again after an interrupted or short write.
// SIGPIPE is blocked on the calling thread meanwhile, so a pipe without a
// reader fails the write with EPIPE rather than ending the process, and a
// SIGPIPE that the write raised is taken back. Returns 0, or the errno of
// the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, std::string_view text);

// Lines for one descriptor, written out by a thread of the queue's own, so
// that whoever adds a line (an event loop) never waits on the descriptor:
// a pipe nobody reads, a slow terminal. Lines beyond `max_bytes` of
// unwritten text are dropped and counted; once the writer catches up, it
// writes one line saying how many were dropped ("<prefix>N lines dropped").
// The writer thread starts with the first line; should it not start (no
// thread to be had), the line is written at once by the caller. A queue
// is meant to live as long as the process; one destroyed while its writer
// waits on the descriptor leaves that thread to the process's exit.
class LineQueue {
 public:
  LineQueue(int fd, size_t max_bytes, std::string prefix);
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues `line` (its new line included); never waits on the descriptor.
  void Add(std::string_view line);
  // Waits until the lines queued so far are written out, or `limit` has
  // passed; whether they were.
  bool Flush(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Queues `line` for stderr on the process's queue (up to 1 MB of unwritten
// text; see LineQueue).
void WriteStderr(std::string_view line);
// Waits up to `limit` for the lines queued for stderr so far to be
// written; whether they were. For the end of the process.
bool FlushStderr(std::chrono::milliseconds limit);
// The process's stderr queue as a sink of error lines (see
// platform/os/error_lines.h), for the layers below the host and the
// component libraries; it lives as long as the process.
platform::ErrorLineSink& StderrLines();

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
