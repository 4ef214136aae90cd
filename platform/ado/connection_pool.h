// ConnectionPool: open sessions kept per Data Link file, so that a page
// takes a connection that is already open (with its table descriptions and
// prepared statements) instead of opening one.
//
//   Connection conn;
//   conn.OpenPooled(udl_path);   // a kept session, or a new one
//   ...                          // one user at a time
//   conn.Close();                // the session goes back, if healthy
//
// Each Data Link file has its own set of kept sessions. Before a session is
// handed out the file is looked at (one stat): when it changed on disk (its
// time, size or inode), it is read again and every session opened under the
// old text is closed instead of being handed out or taken back; the next
// user gets a session over the new text. A kept session is handed out only
// when Session::Healthy says so (else it is closed and the next one tried,
// or a new one opened); a session given back is kept only when it is
// healthy, stands in no transaction, and was opened under the file's current
// text. At most `max_idle` sessions are kept in all; beyond that the oldest
// are closed. A session kept unused longer than its file's idle time (the
// Data Link key "pool_idle_timeout", in seconds; else the pool's
// `idle_limit`) is closed by a thread of the pool's own, so that a host
// holds no connection to the database for long after its load has passed.
// That thread starts with the first Take; should it not be created (a
// process limit), stderr is told once, a later Take tries again, and
// meanwhile sessions past their time are closed whenever the pool is used.
//
// Thread safety: every member may be called from any thread. A session
// taken out belongs to its taker alone until it is given back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ado/data_link.h"
#include "platform/ado/session.h"
#include "platform/os/change_watch.h"

namespace platform::ado {

struct OpenOptions;

struct PoolOptions {
  size_t max_idle = 64;                 // sessions kept in all
  std::chrono::seconds idle_limit{60};  // unused longer: closed (a Data Link's own key wins)
};

struct PoolStats {
  int64_t opened = 0;     // sessions opened by the pool
  int64_t reused = 0;     // sessions handed out again
  int64_t closed = 0;     // sessions closed: unhealthy, stale, or beyond the limits
  size_t idle = 0;        // sessions kept now
};

class ConnectionPool {
 public:
  explicit ConnectionPool(PoolOptions options = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The pool that Connection::OpenPooled uses unless told otherwise; lives
  // until the process ends.
  static ConnectionPool& Shared();

  // A session lent out, and what the pool needs to take it back.
  struct Lease {
    std::unique_ptr<Session> session;
    std::string key;          // the Data Link file's path
    uint64_t generation = 0;  // the file's text it was opened under; unique in the process
  };

  // A healthy session over the database that the Data Link file at
  // `udl_path` names (see Connection::OpenDataLink for the providers and
  // the errors). Refresh has been called on a kept session.
  Lease Take(const std::string& udl_path, const OpenOptions& options);
  // Takes a session back (see the header comment); never fails.
  void Give(Lease lease) noexcept;

  // Closes every kept session (a database about to be dropped, a test's
  // folder about to be removed). Sessions lent out are closed when given
  // back.
  void Clear() noexcept;

  // Every new session opened by the pool is wrapped by `decorator` (fault
  // injection in tests; nullptr: none).
  void SetSessionDecorator(SessionDecorator decorator);

  PoolStats stats() const;

 private:
  struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Idle {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point since;
  };
  struct Link {
    FileStamp stamp;
    DataLink link;
    std::chrono::steady_clock::duration idle_limit{};
    uint64_t generation = 0;
    std::list<Idle> idle;  // most recently given back first
    ChangeWatch::Mark mark;  // taken before the stat that found `stamp` current
  };

  // A kept session of the file's current text, or a new one.
  Lease TakeSession(const std::string& udl_path, const OpenOptions& options);

  void TrimLocked(std::chrono::steady_clock::time_point now, std::list<std::unique_ptr<Session>>& doomed);

  // The closer of idle sessions: sleeps until the oldest kept session's
  // time is up (or, with none kept, until one is).
  void CloseIdle();
  // Starts the closer unless it runs (or failed within the last second);
  // a failure is put in `failure` the first time. Under mu_.
  void StartCloserLocked(std::chrono::steady_clock::time_point now, std::string& failure);

  const PoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable idle_changed_;  // a first session kept, or the pool going
  bool stopping_ = false;
  std::thread closer_;  // started by the first Take
  std::chrono::steady_clock::time_point closer_retry_{};  // no new try before; guarded by mu_
  bool closer_failed_ = false;  // told on stderr; guarded by mu_
  // When the closer wakes next (max while nothing is kept); guarded by mu_.
  std::chrono::steady_clock::time_point closer_wake_ = std::chrono::steady_clock::time_point::max();
  std::map<std::string, Link> links_;
  SessionDecorator decorator_;
  PoolStats stats_;
};

}  // namespace platform::ado
