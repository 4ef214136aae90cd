// The host's access log and its error lines.
//
// Access log: one line per answered request in the common log format with
// the time taken in microseconds appended:
//   127.0.0.1 - - [17/Dec/2026:07:30:00 +0000] "GET /x.asp?a=1 HTTP/1.1" 200 1234 517
// (bytes of the body actually sent, "-" for none; the request line with
// '"', '\' and control bytes written as \xHH). The time counts from the
// request's first byte, so waits in a queue or behind a busy loop are in
// it. Callers only append a line to a buffer; a thread of the log's own
// writes the buffer out a few times a second and at Finish, so a slow
// disk or a full pipe never holds up a connection. Lines beyond a few
// megabytes of unwritten text are dropped and counted on stderr, once per
// time the writer catches up. Should the writer thread not be created (a
// process limit), stderr is told and callers write their lines at once. A write that fails (the reader of a pipe
// gone, a full disk) loses its lines and is reported on stderr once per
// kind of failure (see log_output.h); it never ends the host. Finish waits
// for the writer a few seconds at most: a pipe that nobody reads leaves
// the writer to the process's exit rather than hold up the host's end.
//
// Error lines ("orvel-host: ...") go to stderr through the process's
// queue (see WriteStderr in log_output.h): the caller never waits on
// stderr, and lines beyond its bound are dropped and counted.
//
// Thread safety: Write and LogError may be called from any thread; Open,
// Start and Finish from one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/asp/log_output.h"

namespace platform::asp {

// Text from a request or a page made safe for one log line: '"', '\' and
// control bytes as \xHH, so no visitor can forge or split a line.
std::string LogSafe(std::string_view text);

// "[17/Dec/2026:07:30:00 +0000]"
std::string LogTime(std::chrono::system_clock::time_point at);

// Queues "orvel-host: <text>" and a new line for stderr.
void LogError(const std::string& text);

class AccessLog {
 public:
  ~AccessLog();
  // `where`: "" no log, "-" stdout, else a file appended to.
  bool Open(const std::string& where, std::string* error);
  bool on() const { return fd_ >= 0; }

  // Starts the writer thread; Finish writes what is left and ends it.
  void Start();
  void Finish();

  void Write(const std::string& line);

 private:
  static constexpr size_t kMaxPending = 8 << 20;

  static constexpr auto kFinishWait = std::chrono::seconds(3);

  // What the writer thread uses, kept alive by it should Finish leave it.
  struct Shared {
    ~Shared();
    void Work();
    void WriteOut(std::string& text);

    int fd = -1;
    bool own = false;  // the log closes fd
    LogWriteFailures write_failures{"access log"};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended_cv;
    std::string pending;     // guarded by mutex
    size_t dropped = 0;      // guarded by mutex
    bool running = false;    // guarded by mutex
    bool finishing = false;  // guarded by mutex
    bool ended = false;      // the writer has returned; guarded by mutex
    bool stuck = false;      // Finish left the writer waiting on fd; guarded by mutex
  };

  int fd_ = -1;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread writer_;
};

}  // namespace platform::asp
