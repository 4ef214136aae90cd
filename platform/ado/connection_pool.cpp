#include "platform/ado/connection_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"
#include "platform/os/change_watch.h"

namespace platform::ado {
namespace {

// Generations are counted for the whole process, so that two pools never
// give the same number for texts of different files.
std::atomic<uint64_t> g_next_generation{1};

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

ConnectionPool::ConnectionPool(PoolOptions options) : options_(options) {}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  idle_changed_.notify_all();
  if (closer_.joinable()) closer_.join();
  Clear();
}

ConnectionPool& ConnectionPool::Shared() {
  // Never destroyed: pages on other threads may still give sessions back
  // while the process exits.
  static ConnectionPool* pool = new ConnectionPool();
  // When the process ends by exit (a host stopped cleanly, its pages
  // answered), the kept sessions are closed: the last connection to a
  // SQLite database checkpoints it and removes its -wal and -shm files, and
  // a PostgreSQL server sees its connections ended rather than dropped.
  static const struct CloseAtExit {
    ~CloseAtExit() { pool->Clear(); }
  } close_at_exit;
  return *pool;
}

ConnectionPool::Lease ConnectionPool::Take(const std::string& udl_path, const OpenOptions& options) {
  // The file as last read is current while the watch on it reports no
  // change; only then is the stat below spared.
  ChangeWatch& watch = ChangeWatch::Shared();
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = links_.find(udl_path);
    if (it != links_.end() && it->second.generation != 0) {
      const ChangeWatch::Mark mark = it->second.mark;
      lock.unlock();
      if (watch.Check(mark) == ChangeWatch::Seen::kUnchanged) return TakeSession(udl_path, options);
    }
  }
  const ChangeWatch::Mark mark = watch.Take(udl_path);
  struct stat st;
  if (::stat(udl_path.c_str(), &st) != 0) {
    ReadDataLinkFile(udl_path);  // raises the layer's message for a file it cannot read
    throw DatabaseError("cannot read the Data Link file");
  }
  FileStamp stamp{static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};

  std::list<std::unique_ptr<Session>> doomed;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = links_.find(udl_path);
    current = it != links_.end() && it->second.stamp == stamp;
    if (current) it->second.mark = mark;
  }
  if (!current) {
    // Read outside the lock; a text read after a later change only makes the
    // next Take read it once more.
    DataLink link = ReadDataLinkFile(udl_path);
    const std::chrono::steady_clock::duration idle_limit =
        link.Get("pool_idle_timeout") ? internal::ReadLinkSettings(link).pool_idle_timeout
                                      : std::chrono::steady_clock::duration(options_.idle_limit);
    std::lock_guard<std::mutex> lock(mu_);
    Link& l = links_[udl_path];
    l.mark = mark;
    if (l.generation == 0 || !(l.stamp == stamp)) {
      l.stamp = stamp;
      l.idle_limit = idle_limit;
      l.link = std::move(link);
      l.generation = g_next_generation.fetch_add(1, std::memory_order_relaxed);
      for (Idle& i : l.idle) doomed.push_back(std::move(i.session));
      stats_.closed += static_cast<int64_t>(l.idle.size());
      l.idle.clear();
    }
  }
  doomed.clear();
  return TakeSession(udl_path, options);
}

void ConnectionPool::StartCloserLocked(std::chrono::steady_clock::time_point now, std::string& failure) {
  if (closer_.joinable() || stopping_ || now < closer_retry_) return;
  try {
    closer_ = std::thread([this] { CloseIdle(); });
  } catch (const std::system_error& e) {
    closer_retry_ = now + std::chrono::seconds(1);
    if (!closer_failed_) {
      closer_failed_ = true;
      failure = e.what();
    }
  }
}

ConnectionPool::Lease ConnectionPool::TakeSession(const std::string& udl_path, const OpenOptions& options) {
  for (;;) {
    Lease lease;
    DataLink link;
    SessionDecorator decorator;
    std::list<std::unique_ptr<Session>> doomed;
    std::string failure;
    {
      std::unique_lock<std::mutex> lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      StartCloserLocked(now, failure);
      // Without a closer, sessions past their time close at each use.
      if (!closer_.joinable()) TrimLocked(now, doomed);
      auto it = links_.find(udl_path);
      if (it == links_.end()) {
        // Forgotten meanwhile (Clear): read the file anew.
        lock.unlock();
        return Take(udl_path, options);
      }
      Link& l = it->second;
      lease.key = udl_path;
      lease.generation = l.generation;
      if (!l.idle.empty()) {
        lease.session = std::move(l.idle.front().session);
        l.idle.pop_front();
      } else {
        link = l.link;
        decorator = decorator_;
      }
    }
    doomed.clear();
    if (!failure.empty()) {
      const std::string line = "OrvelWeb: the connection pool cannot start the thread that closes idle "
                               "connections (" + failure + "); they are closed as the pool is used\n";
      std::fputs(line.c_str(), stderr);
    }
    if (lease.session) {
      bool ok = false;
      try {
        ok = lease.session->Healthy();
        if (ok) lease.session->Refresh();
      } catch (const DatabaseError&) {
        ok = false;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (ok) {
        ++stats_.reused;
        return lease;
      }
      ++stats_.closed;
      // The broken session closes as `lease` goes; try the next kept one.
      continue;
    }
    lease.session = internal::OpenLinkSession(link, FolderOf(udl_path), options.create_if_missing, /*serving=*/true);
    if (decorator) lease.session = decorator(std::move(lease.session));
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.opened;
    return lease;
  }
}

void ConnectionPool::Give(Lease lease) noexcept {
  if (!lease.session) return;
  bool ok = false;
  try {
    ok = lease.session->Healthy();
  } catch (...) {
    ok = false;
  }
  std::list<std::unique_ptr<Session>> doomed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = links_.find(lease.key);
    if (!ok || it == links_.end() || it->second.generation != lease.generation) {
      ++stats_.closed;
      doomed.push_back(std::move(lease.session));
    } else {
      const auto now = std::chrono::steady_clock::now();
      it->second.idle.push_front(Idle{std::move(lease.session), now});
      TrimLocked(now, doomed);
      // The closer (started by Take, where its failure is handled) sleeps
      // until the first kept session comes due; one kept now under a
      // shorter limit may come due before that.
      if (closer_.joinable() && now + it->second.idle_limit < closer_wake_) idle_changed_.notify_one();
    }
  }
  // Sessions close outside the lock: closing a network connection may wait.
  doomed.clear();
}

void ConnectionPool::TrimLocked(std::chrono::steady_clock::time_point now,
                                std::list<std::unique_ptr<Session>>& doomed) {
  const size_t before = doomed.size();
  size_t total = 0;
  for (auto& [key, l] : links_) {
    while (!l.idle.empty() && now - l.idle.back().since >= l.idle_limit) {
      doomed.push_back(std::move(l.idle.back().session));
      l.idle.pop_back();
    }
    total += l.idle.size();
  }
  while (total > options_.max_idle) {
    Link* oldest = nullptr;
    for (auto& [key, l] : links_) {
      if (!l.idle.empty() && (oldest == nullptr || l.idle.back().since < oldest->idle.back().since)) oldest = &l;
    }
    doomed.push_back(std::move(oldest->idle.back().session));
    oldest->idle.pop_back();
    --total;
  }
  stats_.closed += static_cast<int64_t>(doomed.size() - before);
}

void ConnectionPool::CloseIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::list<std::unique_ptr<Session>> doomed;
    TrimLocked(now, doomed);
    if (!doomed.empty()) {
      // Closing a network connection may wait: not under the lock.
      lock.unlock();
      doomed.clear();
      lock.lock();
      continue;
    }
    closer_wake_ = std::chrono::steady_clock::time_point::max();
    for (const auto& [key, l] : links_) {
      if (!l.idle.empty()) closer_wake_ = std::min(closer_wake_, l.idle.back().since + l.idle_limit);
    }
    if (closer_wake_ != std::chrono::steady_clock::time_point::max()) {
      idle_changed_.wait_until(lock, closer_wake_);
    } else {
      idle_changed_.wait(lock);
    }
  }
}

void ConnectionPool::Clear() noexcept {
  std::list<std::unique_ptr<Session>> doomed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, l] : links_) {
      for (Idle& i : l.idle) doomed.push_back(std::move(i.session));
    }
    stats_.closed += static_cast<int64_t>(doomed.size());
    // Forgetting the files also turns away sessions lent out now.
    links_.clear();
  }
}

void ConnectionPool::SetSessionDecorator(SessionDecorator decorator) {
  std::lock_guard<std::mutex> lock(mu_);
  decorator_ = std::move(decorator);
}

PoolStats ConnectionPool::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  PoolStats s = stats_;
  s.idle = 0;
  for (const auto& [key, l] : links_) s.idle += l.idle.size();
  return s;
}

}  // namespace platform::ado
