// Spares the stat with which a cache of a file checks, on every use, that
// the file on disk is still the one it read. A kernel watch (inotify) on the
// file reports each change to it as it is made: written, truncated,
// attributes or link count changed, renamed, replaced or removed, through
// any of its names. The report is queued before the call that made the
// change returns, so a cache that checks its mark sees every change made
// before it asks, as a stat would. What a watch cannot see (a folder above
// the file replaced, a file system that does not report changes) is caught
// by the stat the caller makes anyway once a mark is older than kRecheck.
//
// For a folder, a change is a name added, removed or renamed in it (what
// changes the folder's own stat), or the folder itself renamed or removed;
// files in it being written are not changes of the folder.
//
// Use: take a mark right before the stat that stamps what is about to be
// read (or found current), keep it with the cached copy, and where the stat
// was, Check(mark) first: kUnchanged, use the copy as it is; kChanged, read
// the file again (its stamp may well be the same: a rewrite within one
// clock tick); kUnknown, stat and compare stamps as before. Either way,
// take a new mark before the stat. A path that is a symbolic link, or
// cannot be watched, gets a mark that is always kUnknown.
//
// Thread safety: the shared watch may be used from any number of threads;
// a Mark is a plain value. A check takes no lock while no report waits to
// be read: it asks the kernel how many bytes are queued, and only when some
// are (or another thread is reading them) does it wait for the reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kRecheck{1000};

  struct Mark {
    int watch = -1;  // -1: nothing watched
    uint64_t seen = 0;
    uint64_t overflows = 0;
    std::chrono::steady_clock::time_point taken{};
  };

  // The process's watch (never destroyed).
  static ChangeWatch& Shared();

  ChangeWatch();
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Starts watching `path` (if not yet) and marks it as of now.
  Mark Take(const std::string& path);

  enum class Seen {
    kUnchanged,  // nothing reported since the mark, which is younger than kRecheck
    kChanged,    // a change of the path was reported since the mark
    kUnknown,    // no watch, reports lost, or the mark is kRecheck old
  };
  Seen Check(const Mark& mark);
  bool Unchanged(const Mark& mark) { return Check(mark) == Seen::kUnchanged; }

 private:
  // Reports are counted per slot, a watch's slot being its number modulo
  // kSlots. Two watches that share a slot only make one of them look
  // changed when the other is: the cache then reads its file once more.
  static constexpr size_t kSlots = 4096;

  std::atomic<uint64_t>& Slot(int watch) { return counts_[static_cast<size_t>(watch) % kSlots]; }
  // True when no report is queued and none is being read: the counts are
  // then as of this call.
  bool Quiet() const;
  void Drain();  // with mutex_ held

  int fd_ = -1;
  std::mutex mutex_;                   // one reader of the queue at a time
  std::atomic<int> draining_{0};       // 1 while a reader may hold reports not yet counted
  std::atomic<uint64_t> counts_[kSlots] = {};
  std::atomic<uint64_t> overflows_{0};
};

}  // namespace platform
