#include "platform/os/change_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Everything that can make a stat of the path differ, or make the path
// name another file. IN_IGNORED (the watch ended) always comes.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_CREATE |
                           IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW;

// Events about a file inside a watched folder that leave the folder's own
// entries as they were.
constexpr uint32_t kContentOnly = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

}  // namespace

ChangeWatch& ChangeWatch::Shared() {
  // Never destroyed: caches on other threads may still ask while the
  // process exits.
  static ChangeWatch* watch = new ChangeWatch();
  return *watch;
}

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

ChangeWatch::Mark ChangeWatch::Take(const std::string& path) {
  Mark mark;
  if (fd_ < 0) return mark;
  // A link's target can be swapped without any event on the target.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return mark;
  std::lock_guard<std::mutex> lock(mutex_);
  // Reports already queued predate the mark; they must not count against it.
  Drain();
  const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return mark;
  mark.watch = wd;
  mark.seen = Slot(wd).load(std::memory_order_acquire);
  mark.overflows = overflows_.load(std::memory_order_acquire);
  mark.taken = std::chrono::steady_clock::now();
  return mark;
}

ChangeWatch::Seen ChangeWatch::Check(const Mark& mark) {
  if (mark.watch < 0) return Seen::kUnknown;
  if (!Quiet()) {
    std::lock_guard<std::mutex> lock(mutex_);
    Drain();
  }
  if (Slot(mark.watch).load(std::memory_order_acquire) != mark.seen) return Seen::kChanged;
  if (overflows_.load(std::memory_order_acquire) != mark.overflows) return Seen::kUnknown;
  if (std::chrono::steady_clock::now() - mark.taken >= kRecheck) return Seen::kUnknown;
  return Seen::kUnchanged;
}

bool ChangeWatch::Quiet() const {
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued > 0) return false;
  // An empty queue may mean that a reader has just taken the reports and
  // not yet counted them. It raised draining_ before its read, and the
  // kernel orders that read before this ioctl, so the flag shows it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return draining_.load(std::memory_order_seq_cst) == 0;
}

void ChangeWatch::Drain() {
  draining_.store(1, std::memory_order_seq_cst);
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        // Reports were lost: no mark can be trusted.
        overflows_.fetch_add(1, std::memory_order_release);
        continue;
      }
      if (ev->len > 0 && (ev->mask & ~(kContentOnly | IN_ISDIR)) == 0) continue;
      Slot(ev->wd).fetch_add(1, std::memory_order_release);
    }
  }
  draining_.store(0, std::memory_order_seq_cst);
}

}  // namespace platform
