// The host's scheduler with fake work: where a request is placed, that
// short work always finds a thread, that long work stays bounded and waits
// its turn for a bounded time, that only sustained queue delay sheds work,
// that work of a client that has gone is dropped, the stop, and a thread
// that cannot be created.
#include "platform/asp/scheduler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::asp::LongWorkListener;
using platform::asp::Scheduler;
using platform::asp::WorkKind;
using Place = Scheduler::Place;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What fake requests went through, and a gate that holds them while shut.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Changed under the mutex; read by the test without it.
  std::atomic<int> ran{0};
  std::atomic<int> busy{0};
  std::atomic<int> dropped{0};
  std::atomic<int> running{0};       // now inside Run (past the long-work call, when made)
  std::atomic<int> most_running{0};  // the most at once
  std::vector<std::string> order;    // guarded by the mutex: named requests as they started

  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits until `done` holds (true) or 5 s pass (false).
  template <class F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return done(*this); });
  }
};

// A clock the test moves itself (see Options::now).
struct FakeClock {
  static inline std::atomic<int64_t> nanos{0};
  static Clock::time_point Now() { return Clock::time_point(std::chrono::nanoseconds(nanos.load())); }
  static void Advance(Clock::duration d) { nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
};

class FakeTask final : public Scheduler::Task {
 public:
  struct Shape {
    bool held = true;         // waits for the gate
    bool says_long = false;   // starts long work first
    Clock::duration takes{};  // else runs this long
    bool gone = false;        // its client has gone
    Clock::duration advances{};  // moves the FakeClock on by this much as it runs
    std::string name = "";       // noted in the probe's order as it starts
  };
  // `holds`: what the request keeps alive while it lives (its page, say).
  FakeTask(Probe& probe, Shape shape, std::shared_ptr<void> holds = nullptr)
      : probe_(probe), shape_(shape), holds_(std::move(holds)) {}

  void Run(LongWorkListener* long_work) override {
    if (shape_.says_long && long_work) long_work->LongWorkStarts();
    std::unique_lock<std::mutex> lock(probe_.mutex);
    probe_.most_running = std::max(probe_.most_running.load(), ++probe_.running);
    if (!shape_.name.empty()) probe_.order.push_back(shape_.name);
    FakeClock::Advance(shape_.advances);
    probe_.changed.notify_all();
    if (shape_.held) {
      probe_.changed.wait(lock, [&] { return probe_.open; });
    } else {
      lock.unlock();
      std::this_thread::sleep_for(shape_.takes);
      lock.lock();
    }
    --probe_.running;
    ++probe_.ran;
    probe_.changed.notify_all();
  }
  void Busy() override { Count(probe_.busy); }
  bool ClientGone() const override { return shape_.gone; }
  void Drop() override { Count(probe_.dropped); }

 private:
  void Count(std::atomic<int>& what) {
    std::lock_guard<std::mutex> lock(probe_.mutex);
    ++what;
    probe_.changed.notify_all();
  }
  Probe& probe_;
  const Shape shape_;
  const std::shared_ptr<void> holds_;
};

// Calls Check every few milliseconds, as the host's control loop does.
class Ticker {
 public:
  explicit Ticker(Scheduler& s) : thread_([this, &s] {
    while (!done_) {
      s.Check();
      std::this_thread::sleep_for(5ms);
    }
  }) {}
  ~Ticker() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

Scheduler::Options Small(int threads) {
  Scheduler::Options o;
  o.threads = threads;
  o.long_threads = std::max(threads / 2, 1);
  o.long_after = 50ms;
  return o;
}

// A kind of the test's own that outlives every run of it.
std::shared_ptr<WorkKind> Unowned(WorkKind& kind) { return std::shared_ptr<WorkKind>(std::shared_ptr<WorkKind>(), &kind); }

void Ran(WorkKind& kind, std::initializer_list<int> millis) {
  for (int ms : millis) kind.NoteRun(std::chrono::milliseconds(ms));
}

TEST(SchedulerTest, PlacesARequestByItsKind) {
  Scheduler s(Small(8), nullptr);
  WorkKind unknown, cheap, hiccup, slow, declared, mostly_slow;
  Ran(cheap, {0, 0, 0});
  Ran(hiccup, {2, 3, 185, 2, 2});  // one slow run among cheap ones
  Ran(slow, {300});
  Ran(declared, {5, 5, 5});
  declared.DeclareLong();
  Ran(mostly_slow, {300, 2, 300, 400});
  struct Case {
    const char* what;
    WorkKind* kind;
    bool page;
    Place place;
  } cases[] = {
      {"site file or document to read", nullptr, false, Place::kShort},
      {"page not yet read", nullptr, true, Place::kFirst},
      {"kind not yet run", &unknown, true, Place::kFirst},
      {"cheap kind (no loop here)", &cheap, true, Place::kShort},
      {"cheap kind with one slow run", &hiccup, true, Place::kShort},
      {"kind that ran long", &slow, true, Place::kLong},
      {"kind that said it starts long work", &declared, true, Place::kLong},
      {"kind long most of the time", &mostly_slow, true, Place::kLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.PlaceOf(c.kind, c.page, true), c.place);
    EXPECT_EQ(s.PlaceOf(c.kind, c.page, false), c.place);
  }
}

TEST(SchedulerTest, EstimateIsTheMedianOfRecentRuns) {
  struct Case {
    const char* what;
    std::vector<int> millis;
    uint32_t estimate_ms;
  } cases[] = {
      {"one run", {7}, 7},
      {"one slow run among cheap ones", {1, 1, 1, 200, 1}, 1},
      {"one fast run among slow ones", {300, 300, 2, 300}, 300},
      {"the page turned slow for good", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 90, 90, 90, 90, 90, 90, 90, 90},
       90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkKind kind;
    EXPECT_EQ(kind.estimate_micros(), WorkKind::kUnknown);
    // Past a full set of runs only one run in four is noted: each is
    // noted four times here.
    for (int ms : c.millis) {
      for (int i = 0; i < 4; ++i) kind.NoteRun(std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(kind.estimate_micros() / 1000, c.estimate_ms);
  }
}

// Whatever fills the threads, a short request finds one at once, and long
// work (and first runs) stay within their bound.
TEST(SchedulerTest, ShortWorkAlwaysFindsAThread) {
  enum class Fill { kLong, kFirst, kFirstSayingLong, kShortTurnedLong };
  struct Case {
    const char* what;
    int threads;
    Fill fill;
  } cases[] = {
      {"long work, one thread", 1, Fill::kLong},
      {"long work, eight threads", 8, Fill::kLong},
      {"first runs, one thread", 1, Fill::kFirst},
      {"first runs, eight threads", 8, Fill::kFirst},
      {"first runs that say they start long work", 8, Fill::kFirstSayingLong},
      {"first runs saying long work, one thread", 1, Fill::kFirstSayingLong},
      {"short runs that turn long", 2, Fill::kShortTurnedLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe probe;
    Scheduler s(Small(c.threads), nullptr);
    s.Start();
    Ticker ticker(s);
    WorkKind slow, fresh, cheap, quick;
    Ran(slow, {500});
    Ran(cheap, {1, 1, 1});
    Ran(quick, {1, 1, 1});
    // Short runs that turn long are each seen past the long mark before a
    // thread is added for the next: a few of them.
    const int fillers = c.fill == Fill::kShortTurnedLong ? c.threads + 2 : 2 * c.threads + 4;
    for (int i = 0; i < fillers; ++i) {
      FakeTask::Shape shape;
      shape.says_long = c.fill == Fill::kFirstSayingLong;
      WorkKind* kind = c.fill == Fill::kLong ? &slow : c.fill == Fill::kShortTurnedLong ? &cheap : &fresh;
      s.Submit(Unowned(*kind), true, false, std::make_unique<FakeTask>(probe, shape));
    }
    std::this_thread::sleep_for(150ms);  // past the long mark
    // The fillers are held until the gate opens: the short request runs
    // only if it found a thread of its own.
    Probe short_probe;
    s.Submit(Unowned(quick), true, false, std::make_unique<FakeTask>(short_probe, FakeTask::Shape{false, false, 1ms}));
    EXPECT_TRUE(short_probe.WaitFor([](Probe& p) { return p.ran == 1; }));
    const int bound = std::max(c.threads / 2, 1);
    if (c.fill == Fill::kShortTurnedLong) {
      EXPECT_TRUE(probe.WaitFor([&](Probe& p) { return p.most_running == fillers; }))
          << "short work is held back: " << probe.most_running.load() << " of " << fillers << " ran at once";
    } else {
      // Also while some of the first runs have passed the long mark and
      // others not yet.
      EXPECT_LE(probe.most_running.load(), bound);
    }
    probe.Open();
    EXPECT_TRUE(probe.WaitFor([&](Probe& p) { return p.ran == fillers; }));
    EXPECT_EQ(probe.busy.load(), 0);
  }
}

// First runs of a kind that says it starts long work: the queued ones of
// that kind move to the long lane, so a first request of another kind
// behind them runs at once.
TEST(SchedulerTest, AFirstRequestDoesNotWaitBehindFirstRunsThatTurnOutLong) {
  Probe probe;
  Scheduler s(Small(8), nullptr);
  s.Start();
  Ticker ticker(s);
  WorkKind report, main_page;
  for (int i = 0; i < 20; ++i) {
    s.Submit(Unowned(report), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true, true}));
  }
  // The report runs are held until the gate opens: the first request runs
  // only if it did not wait behind them.
  Probe first;
  s.Submit(Unowned(main_page), true, true, std::make_unique<FakeTask>(first, FakeTask::Shape{false, false, 1ms}));
  EXPECT_TRUE(first.WaitFor([](Probe& p) { return p.ran == 1; }));
  EXPECT_LE(probe.running.load(), 4) << "more runs than the long bound went on with their long work";
  probe.Open();
  EXPECT_TRUE(probe.WaitFor([](Probe& p) { return p.ran == 20; }));
  EXPECT_LE(probe.most_running.load(), 4);
}

TEST(SchedulerTest, LongWorkWaitsItsTurnAndGetsTheBusyPageOnlyAfterItsLongestWait) {
  FakeClock::nanos = 0;
  Probe probe;
  Scheduler::Options o = Small(2);
  o.long_wait = 400ms;
  o.now = &FakeClock::Now;
  Scheduler s(o, nullptr);
  Ticker ticker(s);
  WorkKind slow;
  Ran(slow, {500});
  // One runs 250 ms (on a clock the requests move on themselves); the next
  // waits for it (less than its longest wait) and runs; the third would
  // start after 500 ms: busy.
  FakeTask::Shape shape{false, false, 0ms};
  shape.advances = 250ms;
  for (int i = 0; i < 3; ++i) {
    s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, shape));
  }
  s.Start();  // all queued at 0
  EXPECT_TRUE(probe.WaitFor([](Probe& p) { return p.ran + p.busy == 3; }));
  EXPECT_EQ(probe.ran.load(), 2);
  EXPECT_EQ(probe.busy.load(), 1);
  EXPECT_EQ(probe.most_running.load(), 1);
}

TEST(SchedulerTest, ShortWorkIsShedOnlyUnderSustainedQueueDelay) {
  // One thread, requests of 10 ms (on a clock the requests move on
  // themselves), all queued at 0; a target of 50 ms over 200 ms. Request k
  // is taken at 10k ms: from the sixth (taken at 50 ms) on, requests have
  // waited above the target; once that has lasted the interval (at 250 ms,
  // request 26), each request taken is shed (taking no time, so all those
  // behind it too). A burst of 8 ends at 70 ms: none shed.
  struct Case {
    const char* what;
    int requests;
    int ran;
  } cases[] = {
      {"a short burst", 8, 8},
      {"a queue that stays long", 60, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock::nanos = 0;
    Probe probe;
    Scheduler::Options o = Small(1);
    o.delay_target = 50ms;
    o.delay_interval = 200ms;
    o.long_after = 10s;  // nothing turns long here
    o.now = &FakeClock::Now;
    Scheduler s(o, nullptr);
    WorkKind kind;
    Ran(kind, {1, 1, 1});
    FakeTask::Shape shape{false, false, 0ms};
    shape.advances = 10ms;
    for (int i = 0; i < c.requests; ++i) {
      s.Submit(Unowned(kind), true, false, std::make_unique<FakeTask>(probe, shape));
    }
    s.Start();  // all queued before the worker takes the first
    EXPECT_TRUE(probe.WaitFor([&](Probe& p) { return p.ran + p.busy == c.requests; }));
    EXPECT_EQ(probe.ran.load(), c.ran);
    EXPECT_EQ(probe.busy.load(), c.requests - c.ran);
  }
}

// Before, a first request waited until no short request was queued: under
// a sustained load of short work a page not yet run waited for the whole
// load. It is taken in turn with short work, oldest first. The requests
// wait at the gate: the two the threads took are the two that started
// (what started later may have been taken earlier, by a thread that a
// busy machine held up on its way into the request).
TEST(SchedulerTest, AFirstRunWaitsNoLongerThanShortWork) {
  FakeClock::nanos = 0;
  Probe probe;
  Scheduler::Options o = Small(2);
  o.long_after = 10s;  // nothing turns long here
  o.now = &FakeClock::Now;
  Scheduler s(o, nullptr);
  WorkKind cheap, fresh;
  Ran(cheap, {1, 1, 1});
  auto request = [&](WorkKind& kind, const std::string& name) {
    FakeTask::Shape shape{true, false, 0ms};
    shape.name = name;
    s.Submit(Unowned(kind), true, false, std::make_unique<FakeTask>(probe, shape));
  };
  for (int i = 0; i < 30; ++i) request(cheap, "short before");
  FakeClock::Advance(1ms);
  request(fresh, "first");
  for (int i = 0; i < 30; ++i) request(cheap, "short after");
  s.Start();
  ASSERT_TRUE(probe.WaitFor([](Probe& p) { return p.running == 2; }));
  {
    std::lock_guard<std::mutex> lock(probe.mutex);
    ASSERT_EQ(probe.order.size(), 2u);
    EXPECT_EQ(std::count(probe.order.begin(), probe.order.end(), "first"), 1)
        << "the first run waited behind short work; taken: " << probe.order[0] << ", " << probe.order[1];
    EXPECT_EQ(std::count(probe.order.begin(), probe.order.end(), "short after"), 0);
  }
  probe.Open();
  EXPECT_TRUE(probe.WaitFor([](Probe& p) { return p.ran == 61; }));
}

// Before, the run's page record could be freed by the request's end (the
// page read again from disk meanwhile) and then written by the scheduler,
// which gave back the count of the run past the long mark.
TEST(SchedulerTest, AKindOutlivesItsCountsWhenItsPageIsReadAgainMidRun) {
  struct Case {
    const char* what;
    bool known;  // else a first run
  } cases[] = {{"a short run that turns long", true}, {"a first run that turns long", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe probe;
    Scheduler s(Small(2), nullptr);
    s.Start();
    Ticker ticker(s);
    std::atomic<int> counted_when_freed{-1};
    // The page as first read: the request holds it, and the test until it
    // "reads the page again".
    std::shared_ptr<WorkKind> page(new WorkKind, [&](WorkKind* kind) {
      counted_when_freed = kind->long_runs_now.load();
      delete kind;
    });
    if (c.known) Ran(*page, {1, 1, 1});
    s.Submit(page, true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true}, page));
    // Past the long mark: the scheduler counts the run on its kind.
    const auto until = Clock::now() + 10s;
    while (page->long_runs_now.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(page->long_runs_now.load(), 1);
    page.reset();
    probe.Open();
    ASSERT_TRUE(probe.WaitFor([](Probe& p) { return p.ran == 1; }));
    while (counted_when_freed.load() == -1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counted_when_freed.load(), 0) << "the record was freed while the scheduler still counted on it";
  }
}

TEST(SchedulerTest, QueuedWorkWhoseClientHasGoneIsDroppedNotRun) {
  Probe probe;
  Scheduler s(Small(2), nullptr);  // one long run at once
  s.Start();
  Ticker ticker(s);
  WorkKind slow;
  Ran(slow, {500});
  s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true}));
  Probe gone;
  FakeTask::Shape left;
  left.gone = true;
  for (int i = 0; i < 3; ++i) s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(gone, left));
  EXPECT_TRUE(gone.WaitFor([](Probe& p) { return p.dropped == 3; }));
  probe.Open();
  EXPECT_TRUE(probe.WaitFor([](Probe& p) { return p.ran == 1; }));
  EXPECT_EQ(gone.ran.load(), 0);
}

TEST(SchedulerTest, StopAnswersQueuedLongWorkBusyAndRunsTheRest) {
  Probe probe;
  Scheduler s(Small(2), nullptr);
  s.Start();
  WorkKind slow, cheap;
  Ran(slow, {500});
  Ran(cheap, {1});
  s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true}));
  ASSERT_TRUE(probe.WaitFor([](Probe& p) { return p.running == 1; }));
  s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true}));
  s.EndLongWork();
  EXPECT_EQ(probe.busy.load(), 1);
  s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{true}));
  EXPECT_EQ(probe.busy.load(), 2);
  s.Submit(Unowned(cheap), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{false, false, 1ms}));
  EXPECT_TRUE(probe.WaitFor([](Probe& p) { return p.ran == 1; }));
  s.Stop();
  EXPECT_FALSE(s.Wait(Clock::now() + 50ms)) << "the running page holds its worker";
  probe.Open();
  EXPECT_TRUE(s.Wait(Clock::now() + 5s));
  EXPECT_EQ(probe.ran.load(), 2);
}

// Before, a thread that could not be created ended the process
// (std::system_error escaped). With a process limit that leaves room for
// few threads, the scheduler reports it once and serves with the threads
// there are. Runs in a child that becomes an unprivileged user (a limit
// on processes does not bind root).
// In a child that runs as an unprivileged user of its own under a limit that leaves
// room for one worker: three short requests and a long one; ends the
// process.
void ServeWithOneThreadThere() {
  // A user id of no one else's processes (they would count in the limit).
  const uid_t nobody_else = 200000 + static_cast<uid_t>(::getpid() % 100000);
  // The threads there are count in the limit too: the process's own, and
  // a sanitizer's helper, which starts with the first thread created.
  std::thread([] {}).join();
  std::this_thread::sleep_for(50ms);  // the ended thread is counted out
  unsigned long threads = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Threads: %lu", &threads) == 1) break;
    }
    std::fclose(status);
  }
  if (threads == 0) std::_Exit(6);
  if (::setgid(nobody_else) != 0 || ::setuid(nobody_else) != 0) std::_Exit(3);
  // Those, the ticker and one worker.
  rlimit few{static_cast<rlim_t>(threads + 2), static_cast<rlim_t>(threads + 2)};
  if (::setrlimit(RLIMIT_NPROC, &few) != 0) std::_Exit(4);
  Probe probe;
  {
    Scheduler s(Small(4), nullptr);
    Ticker ticker(s);
    s.Start();
    WorkKind slow, cheap;
    Ran(slow, {500});
    Ran(cheap, {1});
    for (int i = 0; i < 3; ++i) {
      s.Submit(Unowned(cheap), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{false, false, 1ms}));
    }
    if (!probe.WaitFor([](Probe& p) { return p.ran == 3; })) std::_Exit(5);
    s.Submit(Unowned(slow), true, false, std::make_unique<FakeTask>(probe, FakeTask::Shape{false, false, 1ms}));
    std::this_thread::sleep_for(50ms);
  }
  std::fprintf(stderr, "served %d\n", probe.ran.load());
  std::exit(0);
}

// Before, a thread that could not be created ended the process
// (std::system_error escaped). With a process limit that leaves room for
// one worker, the scheduler reports it once and serves with that one (the
// long request, which would take the short work's last thread, waits and
// is answered busy at the stop). A limit on processes does not bind root,
// hence the unprivileged user.
TEST(SchedulerDeathTest, AThreadThatCannotBeCreatedIsReportedOnceAndServingGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user for the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ServeWithOneThreadThere(), ::testing::ExitedWithCode(0),
              "cannot add a thread[^\n]*going on with 1\nserved 3\n");
}

// Before, a page long only by its time (a report's paging GET whose recent
// runs took 100 ms or more) queued in the one long lane behind every
// report run: it ran only once the runs ahead of it had ended. Slow pages
// have places of their own: one runs while the long work fills its places
// and more waits queued, and the long work stays within its bound; slow
// pages stay within theirs too.
TEST(SchedulerTest, ASlowPageDoesNotWaitBehindLongWork) {
  Probe runs;
  Scheduler s(Small(8), nullptr);
  s.Start();
  Ticker ticker(s);
  WorkKind report, paging;
  Ran(report, {5});
  report.DeclareLong();
  Ran(paging, {300, 300, 300});
  // Report runs held at their start by the gate: 4 in their places, 12
  // waiting for one.
  for (int i = 0; i < 16; ++i) {
    s.Submit(Unowned(report), true, false, std::make_unique<FakeTask>(runs, FakeTask::Shape{true, true}));
  }
  ASSERT_TRUE(runs.WaitFor([](Probe& p) { return p.running == 4; }));
  EXPECT_EQ(s.counts().queued, 12);
  Probe pages;
  for (int i = 0; i < 6; ++i) {
    s.Submit(Unowned(paging), true, true, std::make_unique<FakeTask>(pages, FakeTask::Shape{true}));
  }
  EXPECT_TRUE(pages.WaitFor([](Probe& p) { return p.running == 4; })) << "slow pages wait behind the report runs";
  EXPECT_EQ(runs.running.load(), 4);
  EXPECT_EQ(runs.ran.load(), 0) << "the report runs are held by the test all along";
  const Scheduler::Counts held = s.counts();
  EXPECT_EQ(held.long_runs, 4);
  EXPECT_EQ(held.slow_runs, 4);
  EXPECT_EQ(held.queued, 12 + 2);
  pages.Open();
  EXPECT_TRUE(pages.WaitFor([](Probe& p) { return p.ran == 6; }));
  EXPECT_LE(pages.most_running.load(), 4);
  EXPECT_EQ(runs.ran.load(), 0);
  runs.Open();
  EXPECT_TRUE(runs.WaitFor([](Probe& p) { return p.ran == 16; }));
  EXPECT_LE(runs.most_running.load(), 4);
  EXPECT_EQ(runs.busy.load() + pages.busy.load(), 0);
}

}  // namespace
