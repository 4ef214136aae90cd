/*
 * Request threads append lines to a shared buffer, and one writer thread empties it to the
 * descriptor. Open comes first, then Start, and Finish ends the writer; while no writer runs,
 * Write puts its line out itself. The buffer, descriptor and flags live in a Shared block owned
 * jointly with the thread, so a writer left behind still has valid state.
 */
#include "platform/asp/access_log.h"

#include "platform/asp/log_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace platform::asp {

std::string LogSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: bytes from 0x80 up pass unchanged instead of comparing as negative,
  // and the shift stays a valid index. A line feed becomes \x0a.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogTime(std::chrono::system_clock::time_point at) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void LogError(const std::string& text) { WriteStderr("orvel-host: " + text + "\n"); }

AccessLog::~AccessLog() { Finish(); }

// Runs when the last owner lets go, so the descriptor is not closed under a detached writer.
// Stdout is never owned and stays open.
AccessLog::Shared::~Shared() {
  if (own && fd >= 0) ::close(fd);
}

bool AccessLog::Open(const std::string& where, std::string* error) {
  if (where.empty()) return true;
  if (where == "-") {
    fd_ = shared_->fd = STDOUT_FILENO;
    return true;
  }
  const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open the access log " + where;
    return false;
  }
  fd_ = shared_->fd = fd;
  shared_->own = true;
  return true;
}

void AccessLog::Start() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Assigning to a thread object that is still joinable would end the process, hence the last
  // test.
  if (!on() || shared_->running || writer_.joinable()) return;
  shared_->finishing = false;
  shared_->ended = false;
  try {
    // The lock is still held here, so the new thread blocks at its first lock until running is
    // set. The lambda's copy of the pointer keeps Shared alive.
    writer_ = std::thread([shared = shared_] { shared->Work(); });
  } catch (const std::system_error& e) {
    // Out of threads (a process limit, say): lines are written as they
    // come, as outside Run.
    LogError("access log: cannot start its writer thread (" + std::string(e.what()) +
             "); lines are written as they come");
    return;
  }
  shared_->running = true;
}

void AccessLog::Finish() {
  Shared& s = *shared_;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.running) return;
    s.finishing = true;
    s.wake.notify_one();
    // The wait releases the mutex, which the writer needs to take the last lines and to report
    // that it ended.
    const bool ended = s.ended_cv.wait_for(lock, kFinishWait, [&s] { return s.ended; });
    s.running = false;
    if (!ended) {
      // Its descriptor takes nothing: the writer keeps what it uses, and
      // lines from here on are dropped.
      s.stuck = true;
      lock.unlock();
      writer_.detach();
      LogError("access log: not written out at the end; its last lines are lost");
      return;
    }
  }
  writer_.join();
}

void AccessLog::Write(const std::string& line) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stuck) return;
  // The newest line is the one dropped; lines already waiting keep their place.
  if (s.pending.size() + line.size() > kMaxPending) {
    ++s.dropped;
    return;
  }
  s.pending += line;
  if (!s.running) s.WriteOut(s.pending);  // outside Run: at once
}

void AccessLog::Shared::Work() {
  std::string out;
  for (;;) {
    size_t lost = 0;
    bool last;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return finishing; });
      // Swapping under the lock and writing after it keeps callers from waiting on the disk.
      out.swap(pending);
      lost = dropped;
      dropped = 0;
      // Read in the same locked section as the swap, so the final pass includes every line queued
      // before finishing was set.
      last = finishing;
    }
    WriteOut(out);
    if (lost > 0) LogError("access log behind, " + std::to_string(lost) + " lines dropped");
    if (last) {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      ended_cv.notify_all();
      return;
    }
  }
}

void AccessLog::Shared::WriteOut(std::string& text) {
  if (text.empty()) return;
  if (const int error = WriteAll(fd, text)) {
    write_failures.Failed(error, text.size());
  } else {
    write_failures.Succeeded();
  }
  // Cleared after a failure too, so failed text is not retried; the writer's next swap also needs
  // it empty.
  text.clear();
}

}  // namespace platform::asp
