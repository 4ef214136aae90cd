// The threads that run pages other than the short ones a loop runs itself
// (see host.h), in two lanes, so that no visitor waits behind another's
// long work:
//  - the long lane takes pages known to run long (report runs, a page that
//    lately ran long or is running long right now). At most
//    `long_threads` of them run at once; more wait in a queue of at most
//    `long_queue`, first come first served; beyond that Post refuses them
//    (the host answers "busy, try again").
//  - the short lane takes every other page. A short job never waits
//    behind a long one: a worker always takes queued short jobs first (a
//    queued job whose page has meanwhile turned long moves to the long
//    lane's queue as it is taken), and
//    a job of the short lane that has run for longer than `long_after`
//    counts as long from then on; while fewer than threads - long_threads
//    workers are then left for short jobs, the lanes add a worker (up to
//    `threads` more in all), which leaves again once idle.
// A stop comes in two steps. EndLongWork: queued long jobs are handed
// back (their job is called with run = false, to answer "busy"), and so
// are long jobs posted later; short jobs are still taken and run (a
// request read as the stop began is still answered). Stop: no job is
// taken any more once the short queue is empty, and the workers end
// after their running jobs; Stop does not wait for them (see Wait).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::asp {

class PageLanes {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs the page (run true) or answers that the host is busy (false).
  using Job = std::function<void(bool run)>;
  enum class Lane { kShort, kLong };

  struct Options {
    int threads = 8;
    int long_threads = 4;
    size_t long_queue = 16;
    Clock::duration long_after = std::chrono::milliseconds(100);
  };

  // Called when a short job turns long (`turned` true) and again when
  // that job ends (false), e.g. to send the same page's next requests to
  // the long lane meanwhile.
  using TurnNote = std::function<void(bool turned)>;
  // Asked of a queued short job as a worker takes it: true when it now
  // belongs to the long lane (its page has turned long meanwhile); it then
  // queues there instead (or is handed back when that queue is full).
  using LongNow = std::function<bool()>;

  explicit PageLanes(Options options);
  ~PageLanes();

  void Start();
  // False when the long lane's queue is full: the job is not kept.
  bool Post(Lane lane, Job job, TurnNote note = {}, LongNow long_now = {});
  // Counts short jobs running past long_after as long and adds workers
  // as said above; called every few milliseconds.
  void Check();
  // Hands queued and later long jobs back; short jobs go on.
  void EndLongWork();
  // The workers end once the short queue is empty.
  void Stop();
  // Waits until every worker has ended or `until` passes; true when all
  // ended (then they are joined).
  bool Wait(Clock::time_point until);

 private:
  struct Slot {
    std::thread thread;
    bool busy = false;
    bool counted_long = false;
    Clock::time_point started;
    TurnNote note;
  };
  struct Queued {
    Job job;
    TurnNote note;
    LongNow long_now;
  };
  void AddWorker();
  void Work(const std::shared_ptr<Slot>& slot);
  // Joins the workers that have left.
  void Reap();

  const Options options_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<Queued> short_jobs_;                 // guarded by mutex_
  std::deque<Queued> long_jobs_;                  // guarded by mutex_
  std::vector<std::shared_ptr<Slot>> slots_;      // guarded by mutex_: one per live worker
  std::vector<std::shared_ptr<Slot>> left_;       // guarded by mutex_: workers that left, to be joined
  int running_long_ = 0;                          // guarded by mutex_: long lane plus short turned long
  bool started_ = false;                          // guarded by mutex_
  bool long_ended_ = false;                       // guarded by mutex_
  bool stopping_ = false;                         // guarded by mutex_
  int live_ = 0;                                  // guarded by mutex_: workers not yet ended
};

}  // namespace platform::asp
