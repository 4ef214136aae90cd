// Where each request's page runs, and when work is turned away: the host's
// one scheduler, fed by one call (Submit) per request that needs more than
// a kept file. Its rules:
//
// Placement, by what the request is (its WorkKind: the page and method,
// see work_kind.h), never by one timing:
//  - loop: a GET or HEAD of a page whose median run is at most `loop_page`
//    runs at once on the event loop that read it (handing it to a thread
//    and back would cost more than the page). Not while a run of its kind
//    on a loop has lasted longer than that, nor while one of its runs
//    elsewhere is past the long mark, nor on a loop being rescued (see
//    event_loops.h: a loop whose every thread waits in a page gets another
//    thread within a few milliseconds).
//  - long: a kind that said it starts long work (a report run, through
//    Response::StartsLongWork), or whose median run is `long_after` or
//    more. Two sets of `long_threads` places each: runs of a kind that
//    said it starts long work (report runs, seconds to minutes each) take
//    run places; a kind long only by its time (a slow page, such as a
//    report's paging GET whose recent runs took 100 ms or more) takes slow
//    places. So a slow page never waits for report runs to end, however
//    many are going on or queued: only behind other slow pages. In each,
//    the rest wait their turn, first come first served, and a request
//    that waited `long_wait` gets the busy page.
//  - first: a kind not yet run (or a page not yet read from disk). At most
//    `long_threads` such runs go on at once, so that a burst of first runs
//    that turn out long cannot take the threads of short work; one that
//    runs past `long_after` holds a slow place from then on (beyond the
//    bound, if need be), and so do the other first runs of its kind going
//    on then (their kind has turned out long). A queued one whose kind has
//    meanwhile turned out long moves to the long lane, one that turned out
//    short runs as short. Taken in turn with short work (one each, or the
//    older first), so a page not yet run waits no longer than the short
//    pages do (while a first place is free).
//  - short: everything else (a page of a few milliseconds, a POST of the
//    bond list, a site file or document to read from disk). Taken before
//    long work.
// The reserve: `threads - long_threads` threads (at least one) are always
// left to short work. Whenever long runs, first runs, runs that said they
// start long work and short runs past the long mark would leave fewer
// free, a thread is added (up to `max_workers` in all); an added thread
// leaves once it is not needed. A run that says it starts long work while
// `long_threads` runs of long work go on waits there for its turn (before
// the queued ones); it no longer holds a first run's place (nor the slow
// place it held as a slow page or as a first run past the long mark).
// Shedding: a short or first request is turned away (busy page) only
// under sustained overload: when requests taken from its queue have waited
// longer than `delay_target` without a break for `delay_interval`, a
// request that waited longer than `delay_target` is answered busy (a
// controlled delay, as CoDel judges a queue); one that waited less still
// runs. A queued request whose client has gone (closed its connection) is
// dropped, not run.
// A thread that cannot be created is reported once (on stderr); the
// scheduler goes on with the threads there are (long and first runs then
// wait while short work would have no free thread).
// Stop, in two steps. EndLongWork: queued long requests (slow pages
// too), and long ones submitted later, get the busy page; runs already
// going on finish (one waiting for its long turn goes on at once); short
// and first requests still run. Stop: the workers end once no short or first request is
// queued; Stop does not wait for them (see Wait).
//
// The scheduler keeps each request's WorkKind alive (by its shared_ptr)
// until every count it made on it is given back, so a page read again
// from disk meanwhile frees no record the scheduler still writes.
//
// Thread safety: every member may be called from any thread; Submit of a
// loop request runs it on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/asp/response.h"
#include "platform/asp/work_kind.h"

namespace platform::asp {

class EventLoops;

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Place { kLoop, kShort, kFirst, kLong };

  struct Options {
    int threads = 8;       // page threads kept (at least one)
    int long_threads = 4;  // long runs at once, and first runs at once (at least one)
    int max_workers = 0;   // page threads at most; 0: 8 x threads, at least 64
    Clock::duration loop_page = std::chrono::milliseconds(1);
    Clock::duration long_after = std::chrono::milliseconds(100);
    Clock::duration long_wait = std::chrono::seconds(30);
    Clock::duration delay_target = std::chrono::seconds(2);
    Clock::duration delay_interval = std::chrono::seconds(5);
    // The clock every rule above is judged by (tests set their own).
    Clock::time_point (*now)() = &Clock::now;
  };

  // One request to serve.
  class Task {
   public:
    virtual ~Task() = default;
    // Runs the page; `long_work` is told when it starts long work (null
    // on a loop, where only its kind learns it).
    virtual void Run(LongWorkListener* long_work) = 0;
    // Answers that the host is too busy.
    virtual void Busy() = 0;
    // Whether the client has gone; then Drop ends the request unanswered.
    virtual bool ClientGone() const { return false; }
    virtual void Drop() { Busy(); }
    // The request's kind when it was submitted without one (its page not
    // yet read then) and the page is read by now; else null.
    virtual std::shared_ptr<WorkKind> KindNow() { return nullptr; }
  };

  // `loops` may be null (no request then runs on a loop).
  Scheduler(Options options, EventLoops* loops);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Where a request of `kind` (null for a target without one: `page` says
  // whether it names a page not yet read) would run now; `read` for a GET
  // or HEAD.
  Place PlaceOf(WorkKind* kind, bool page, bool read) const;
  // Places the request and runs it: on the calling loop, or queued for a
  // worker (or answered busy when the host stops).
  void Submit(std::shared_ptr<WorkKind> kind, bool page, bool read, std::unique_ptr<Task> task);

  // Starts the kept threads.
  void Start();
  // Every few milliseconds: counts runs past the long mark, keeps the
  // reserve, answers long requests that waited too long, drops queued
  // requests whose client has gone.
  void Check();
  void EndLongWork();
  void Stop();
  // Waits until every worker has ended or `until` passes; true when all
  // ended (then they are joined).
  bool Wait(Clock::time_point until);

  // What runs now (for tests and benchmarks).
  struct Counts {
    int workers = 0;
    int long_runs = 0;  // in run places
    int slow_runs = 0;  // in slow places
    int first_runs = 0;
    int queued = 0;
  };
  Counts counts();

 private:
  struct Slot;
  struct Queued {
    std::unique_ptr<Task> task;
    std::shared_ptr<WorkKind> kind;
    Clock::time_point at;
  };
  // How long requests taken from one queue have waited.
  struct Delay {
    bool above = false;
    Clock::time_point above_since;
  };
  bool Overloaded(Delay& delay, Clock::duration waited, Clock::time_point now) const;
  // Where a queued first request goes now that its kind may be known.
  Place Replace(Queued& q);
  // The queue of a long request: long_ for a kind that said it starts long
  // work, else slow_. Under mutex_.
  std::deque<Queued>& LongLane(const Queued& q);
  // Takes a request of the first lane when one may run now (its front only
  // when `front_only`); false when none was taken. Under `lock`.
  bool TakeFirst(Slot& slot, bool front_only, Clock::time_point now, std::unique_lock<std::mutex>& lock);
  void Work(const std::shared_ptr<Slot>& slot);
  // Runs `q` on `slot` (called, and returns, under mutex_); a long one
  // in a slow place when `slow`.
  void RunOn(Slot& slot, Queued q, Place place, std::unique_lock<std::mutex>& lock, bool slow = false);
  // Takes the front of a long lane (`slow`: slow_) onto `slot`. Under `lock`.
  void TakeLong(Slot& slot, std::deque<Queued>& lane, bool slow, Clock::time_point now,
                std::unique_lock<std::mutex>& lock);
  // The run on `slot` said it starts long work.
  void Declared(Slot& slot);
  // Adds workers until `more` further busy threads would still leave the
  // reserve free; false when a thread could not be added. Under mutex_.
  bool KeepReserve(int more);
  bool AddWorker();
  void Reap();
  // Answers busy (or drops) what `queue` holds past `until` or whose client
  // has gone; the ones to answer are moved to `out`. Under mutex_.
  void Sweep(std::deque<Queued>& queue, Clock::time_point now, bool long_lane, std::vector<Queued>& busy,
             std::vector<Queued>& gone);

  const Options options_;
  const int reserve_;
  const int max_workers_;
  EventLoops* const loops_;
  std::mutex mutex_;
  std::condition_variable ready_;      // work queued, or a place freed
  std::condition_variable long_free_;  // a long run ended
  std::condition_variable ended_;
  std::deque<Queued> short_;                  // guarded by mutex_
  std::deque<Queued> first_;                  // guarded by mutex_
  std::deque<Queued> long_;                   // guarded by mutex_: kinds that said they start long work
  std::deque<Queued> slow_;                   // guarded by mutex_: kinds long by their time only
  std::vector<std::shared_ptr<Slot>> slots_;  // guarded by mutex_: one per live worker
  std::vector<std::shared_ptr<Slot>> left_;   // guarded by mutex_: workers that left, to be joined
  int long_runs_ = 0;      // guarded by mutex_: runs holding a run place (long work)
  int slow_runs_ = 0;      // guarded by mutex_: runs holding a slow place
  int first_runs_ = 0;     // guarded by mutex_: runs holding a first place
  int long_waiters_ = 0;   // guarded by mutex_: runs that said they start long work, waiting their turn
  int held_ = 0;           // guarded by mutex_: busy workers not free for short work
  int live_ = 0;           // guarded by mutex_: workers not yet ended
  bool first_turn_ = false;  // guarded by mutex_: short work took the last turn
  Delay short_delay_;      // guarded by mutex_
  Delay first_delay_;      // guarded by mutex_
  Clock::time_point no_thread_until_;  // guarded by mutex_: no new thread tried before
  bool thread_failed_ = false;         // guarded by mutex_: reported once
  Clock::time_point next_sweep_;       // guarded by mutex_
  bool started_ = false;               // guarded by mutex_
  bool long_ended_ = false;            // guarded by mutex_
  bool stopping_ = false;              // guarded by mutex_
};

}  // namespace platform::asp
