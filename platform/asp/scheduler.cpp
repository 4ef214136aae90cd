#include "platform/asp/scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "platform/asp/access_log.h"
#include "platform/asp/event_loops.h"

namespace platform::asp {

namespace {

Scheduler::Options Clamped(Scheduler::Options o) {
  o.threads = std::max(o.threads, 1);
  o.long_threads = std::max(o.long_threads, 1);
  return o;
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Scheduler::Clock::now().time_since_epoch()).count();
}

uint64_t Micros(Scheduler::Clock::duration d) {
  return static_cast<uint64_t>(std::max<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count(), 0));
}

// How often queued requests are looked at for clients that went and for
// long requests that waited their longest.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

}  // namespace

// One worker thread and the run it holds.
struct Scheduler::Slot final : LongWorkListener {
  explicit Slot(Scheduler& s) : owner(s) {}
  void LongWorkStarts() override { owner.Declared(*this); }

  Scheduler& owner;
  std::thread thread;
  // All guarded by the scheduler's mutex_.
  bool busy = false;
  bool held = false;        // counted in held_
  bool holds_long = false;   // counted in long_runs_ (a run place)
  bool holds_slow = false;   // counted in slow_runs_ (a slow place)
  bool holds_first = false;  // counted in first_runs_
  bool turned = false;       // counted in its kind's long_runs_now
  bool turned_first = false;  // a first run Check moved to a slow place
  Clock::time_point started;
  // Held until every count on it is given back: the task may hold the
  // last other reference, and it goes before the counts do.
  std::shared_ptr<WorkKind> kind;
};

Scheduler::Scheduler(Options options, EventLoops* loops)
    : options_(Clamped(options)),
      reserve_(std::max(options_.threads - options_.long_threads, 1)),
      max_workers_(options_.max_workers > 0 ? options_.max_workers : std::max(8 * options_.threads, 64)),
      loops_(loops) {}

Scheduler::~Scheduler() {
  Stop();
  Wait(Clock::time_point::max());
}

Scheduler::Place Scheduler::PlaceOf(WorkKind* kind, bool page, bool read) const {
  if (!kind) return page ? Place::kFirst : Place::kShort;
  if (kind->declared_long()) return Place::kLong;
  const uint32_t estimate = kind->estimate_micros();
  if (estimate == WorkKind::kUnknown) return Place::kFirst;
  if (estimate >= Micros(options_.long_after)) return Place::kLong;
  const uint64_t loop_micros = Micros(options_.loop_page);
  if (!read || estimate > loop_micros || kind->long_runs_now.load(std::memory_order_relaxed) > 0) {
    return Place::kShort;
  }
  if (!loops_ || !loops_->OnLoopForPages()) return Place::kShort;
  const int64_t since = kind->loop_run_since.load(std::memory_order_relaxed);
  if (since != 0 && static_cast<uint64_t>(std::max<int64_t>(SteadyNanos() - since, 0)) > loop_micros * 1000) {
    return Place::kShort;
  }
  return Place::kLoop;
}

void Scheduler::Submit(std::shared_ptr<WorkKind> kind, bool page, bool read, std::unique_ptr<Task> task) {
  const Place place = PlaceOf(kind.get(), page, read);
  if (place == Place::kLoop) {
    // One run at a time marks the kind as running on a loop.
    int64_t none = 0;
    const bool marked = kind->loop_run_since.compare_exchange_strong(none, SteadyNanos(), std::memory_order_relaxed);
    {
      EventLoops::PageRun on_loop;
      task->Run(nullptr);
    }
    if (marked) kind->loop_run_since.store(0, std::memory_order_relaxed);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_ && !(place == Place::kLong && long_ended_)) {
      Queued q{std::move(task), std::move(kind), options_.now()};
      (place == Place::kShort ? short_ : place == Place::kFirst ? first_ : LongLane(q)).push_back(std::move(q));
      lock.unlock();
      // One worker: every waiting worker would take the request alike, and
      // waking them all on every request only has them queue on mutex_.
      ready_.notify_one();
      return;
    }
  }
  task->Busy();
}

void Scheduler::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  for (int i = 0; i < options_.threads; ++i) {
    if (!AddWorker()) break;
  }
}

// Under mutex_.
bool Scheduler::AddWorker() {
  const auto now = options_.now();
  if (now < no_thread_until_ || static_cast<int>(slots_.size()) >= max_workers_) return false;
  auto slot = std::make_shared<Slot>(*this);
  try {
    slot->thread = std::thread([this, slot] {
      ::pthread_setname_np(::pthread_self(), "orvel-worker");
      Work(slot);
    });
  } catch (const std::system_error& e) {
    // Out of threads (a process limit, say): serve with the ones there
    // are, and try again in a while.
    no_thread_until_ = now + std::chrono::seconds(1);
    if (!thread_failed_) {
      thread_failed_ = true;
      LogError("page threads: cannot add a thread (" + std::string(e.what()) + "); going on with " +
               std::to_string(slots_.size()));
    }
    return false;
  }
  slots_.push_back(slot);
  ++live_;
  return true;
}

// Under mutex_.
bool Scheduler::KeepReserve(int more) {
  if (stopping_) return true;  // what is queued at the stop just runs
  while (static_cast<int>(slots_.size()) - held_ - more < reserve_) {
    if (!AddWorker()) return false;
  }
  return true;
}

void Scheduler::Reap() {
  std::vector<std::shared_ptr<Slot>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(left_);
  }
  for (auto& slot : left) slot->thread.join();
}

bool Scheduler::Overloaded(Delay& delay, Clock::duration waited, Clock::time_point now) const {
  if (waited < options_.delay_target) {
    delay.above = false;
    return false;
  }
  if (!delay.above) {
    delay.above = true;
    delay.above_since = now;
    return false;
  }
  return now - delay.above_since >= options_.delay_interval;
}

// Under mutex_ (or before the request is shared).
std::deque<Scheduler::Queued>& Scheduler::LongLane(const Queued& q) {
  return q.kind && q.kind->declared_long() ? long_ : slow_;
}

Scheduler::Place Scheduler::Replace(Queued& q) {
  if (!q.kind) q.kind = q.task->KindNow();
  const WorkKind* kind = q.kind.get();
  if (!kind) return Place::kFirst;
  if (kind->declared_long() || kind->long_runs_now.load(std::memory_order_relaxed) > 0) return Place::kLong;
  const uint32_t estimate = kind->estimate_micros();
  if (estimate == WorkKind::kUnknown) return Place::kFirst;
  return estimate >= Micros(options_.long_after) ? Place::kLong : Place::kShort;
}

// Called, and returns, under `lock`.
void Scheduler::RunOn(Slot& slot, Queued q, Place place, std::unique_lock<std::mutex>& lock, bool slow) {
  slot.busy = true;
  slot.kind = std::move(q.kind);
  slot.started = options_.now();
  slot.held = place != Place::kShort;
  slot.holds_long = place == Place::kLong && !slow;
  slot.holds_slow = place == Place::kLong && slow;
  slot.holds_first = place == Place::kFirst;
  slot.turned = false;
  if (slot.held) ++held_;
  if (slot.holds_long) ++long_runs_;
  if (slot.holds_slow) ++slow_runs_;
  if (slot.holds_first) ++first_runs_;
  lock.unlock();
  q.task->Run(&slot);
  q.task.reset();
  lock.lock();
  if (slot.held) --held_;
  if (slot.holds_long) --long_runs_;
  if (slot.holds_slow) --slow_runs_;
  if (slot.holds_first) --first_runs_;
  if (slot.turned) slot.kind->long_runs_now.fetch_sub(1, std::memory_order_relaxed);
  slot.busy = slot.held = slot.holds_long = slot.holds_slow = slot.holds_first = slot.turned = slot.turned_first =
      false;
  // Frees the record here only when its page was read again meanwhile.
  slot.kind.reset();
  long_free_.notify_all();
  ready_.notify_all();
}

// Under `lock`: answers busy (outside the lock) a request taken from a
// queue.
static void AnswerBusy(Scheduler::Task& task, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  task.Busy();
  lock.lock();
}

// Under `lock`.
bool Scheduler::TakeFirst(Slot& slot, bool front_only, Clock::time_point now, std::unique_lock<std::mutex>& lock) {
  for (auto it = first_.begin(); it != first_.end();) {
    const Place place = Replace(*it);
    if (place == Place::kLong) {
      Queued q = std::move(*it);
      it = first_.erase(it);
      if (!long_ended_) {
        LongLane(q).push_back(std::move(q));
        continue;
      }
      AnswerBusy(*q.task, lock);
      return true;  // the queue may have changed meanwhile
    }
    if (place == Place::kFirst && (first_runs_ >= options_.long_threads || !KeepReserve(1))) {
      if (front_only) return false;
      ++it;
      continue;
    }
    Queued q = std::move(*it);
    first_.erase(it);
    const bool shed = Overloaded(first_delay_, now - q.at, now);
    if (first_.empty()) first_delay_.above = false;
    if (shed) {
      AnswerBusy(*q.task, lock);
    } else {
      RunOn(slot, std::move(q), place, lock);
    }
    return true;
  }
  return false;
}

void Scheduler::Work(const std::shared_ptr<Slot>& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto now = options_.now();
    // Short and first requests are taken in turn (or the older first), so
    // that a first run waits at most about as long as short work does; a
    // first request that cannot run now (no first place free) leaves the
    // turn to short work.
    if (!short_.empty() && !first_.empty() && (first_turn_ || first_.front().at <= short_.front().at) &&
        TakeFirst(*slot, true, now, lock)) {
      first_turn_ = false;
      continue;
    }
    if (!short_.empty()) {
      first_turn_ = true;
      Queued q = std::move(short_.front());
      short_.pop_front();
      const bool shed = Overloaded(short_delay_, now - q.at, now);
      if (short_.empty()) short_delay_.above = false;
      if (shed) {
        AnswerBusy(*q.task, lock);
        continue;
      }
      RunOn(*slot, std::move(q), Place::kShort, lock);
      continue;
    }
    // First requests whose kind is known by now go to their lane; the
    // oldest still unknown runs when a first place is free.
    if (TakeFirst(*slot, false, now, lock)) continue;
    // Slow pages and runs of long work each have places of their own: a
    // slow page never waits for a report run to end.
    if (!slow_.empty() && slow_.front().kind && slow_.front().kind->declared_long()) {
      // Its kind said meanwhile that it starts long work.
      long_.push_back(std::move(slow_.front()));
      slow_.pop_front();
      continue;
    }
    if (!slow_.empty() && slow_runs_ < options_.long_threads && KeepReserve(1)) {
      TakeLong(*slot, slow_, true, now, lock);
      continue;
    }
    if (!long_.empty() && long_waiters_ == 0 && long_runs_ < options_.long_threads && KeepReserve(1)) {
      TakeLong(*slot, long_, false, now, lock);
      continue;
    }
    if (stopping_ && short_.empty() && first_.empty()) break;
    // A worker added beyond the kept ones leaves once it is not needed.
    if (static_cast<int>(slots_.size()) > options_.threads &&
        static_cast<int>(slots_.size()) - 1 - held_ >= reserve_) {
      break;
    }
    ready_.wait_for(lock, std::chrono::seconds(1));
  }
  slots_.erase(std::find(slots_.begin(), slots_.end(), slot));
  left_.push_back(slot);
  if (--live_ == 0) ended_.notify_all();
}

// Under `lock`: runs the front of `lane` (a long lane; `slow` for the
// slow pages'), unless its client has gone or it waited its longest.
void Scheduler::TakeLong(Slot& slot, std::deque<Queued>& lane, bool slow, Clock::time_point now,
                         std::unique_lock<std::mutex>& lock) {
  Queued q = std::move(lane.front());
  lane.pop_front();
  if (q.task->ClientGone()) {
    lock.unlock();
    q.task->Drop();
    lock.lock();
    return;
  }
  // Its longest wait passed since the last sweep.
  if (now - q.at >= options_.long_wait) {
    AnswerBusy(*q.task, lock);
    return;
  }
  RunOn(slot, std::move(q), Place::kLong, lock, slow);
}

void Scheduler::Declared(Slot& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!slot.busy || slot.holds_long) return;
  if (slot.holds_slow) {
    // A slow page, or a first run that Check found past the long mark
    // before it said so: now it waits its turn for a run place as any run
    // that starts long work, and its slow place goes to the slow pages.
    slot.holds_slow = false;
    --slow_runs_;
  }
  if (slot.holds_first) {
    slot.holds_first = false;
    --first_runs_;
  }
  if (!slot.held) {
    slot.held = true;
    ++held_;
  }
  KeepReserve(0);
  ready_.notify_all();  // a first place may be free
  if (!long_ended_ && long_runs_ >= options_.long_threads) {
    ++long_waiters_;
    long_free_.wait(lock, [this] { return long_runs_ < options_.long_threads || long_ended_; });
    --long_waiters_;
  }
  ++long_runs_;
  slot.holds_long = true;
}

void Scheduler::Sweep(std::deque<Queued>& queue, Clock::time_point now, bool long_lane, std::vector<Queued>& busy,
                      std::vector<Queued>& gone) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (long_lane && now - it->at >= options_.long_wait) {
      busy.push_back(std::move(*it));
    } else if (it->task->ClientGone()) {
      gone.push_back(std::move(*it));
    } else {
      ++it;
      continue;
    }
    it = queue.erase(it);
  }
}

void Scheduler::Check() {
  Reap();
  std::vector<Queued> busy;
  std::vector<Queued> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    const auto now = options_.now();
    for (auto& slot : slots_) {
      if (!slot->busy || slot->holds_long || slot->holds_slow || slot->turned ||
          now - slot->started <= options_.long_after) {
        continue;
      }
      // A short or first run past the long mark: its thread is not free
      // for short work now, and its kind runs on no loop meanwhile. A first
      // run turned long holds a slow place instead of its first place (so
      // the slow runs stay about within their bound; a run place once it
      // says it starts long work); a short run that turned long (a hiccup,
      // a wait on a lock) holds none.
      if (!slot->held) {
        slot->held = true;
        ++held_;
      }
      if (slot->holds_first) {
        slot->holds_first = false;
        --first_runs_;
        slot->holds_slow = slot->turned_first = true;
        ++slow_runs_;
      }
      if (slot->kind) {
        slot->turned = true;
        slot->kind->long_runs_now.fetch_add(1, std::memory_order_relaxed);
      }
    }
    // The other first runs of a kind one of whose runs turned long hold
    // slow places too, and keep the kind counted as turned: else the slow
    // lane would start that kind's queued requests beside them (beyond the
    // bound) until each passed the mark itself, and the first lane would
    // take them again once the first one ended.
    for (auto& slot : slots_) {
      if (!slot->busy || !slot->holds_first || !slot->kind ||
          slot->kind->long_runs_now.load(std::memory_order_relaxed) == 0) {
        continue;
      }
      slot->holds_first = false;
      --first_runs_;
      slot->holds_slow = slot->turned_first = true;
      ++slow_runs_;
      slot->turned = true;
      slot->kind->long_runs_now.fetch_add(1, std::memory_order_relaxed);
    }
    if (slots_.empty() && !stopping_) AddWorker();
    KeepReserve(0);
    if (now >= next_sweep_) {
      next_sweep_ = now + kSweepEvery;
      Sweep(long_, now, true, busy, gone);
      Sweep(slow_, now, true, busy, gone);
      Sweep(first_, now, false, busy, gone);
      Sweep(short_, now, false, busy, gone);
    }
  }
  ready_.notify_all();
  for (auto& q : busy) q.task->Busy();
  for (auto& q : gone) q.task->Drop();
}

void Scheduler::EndLongWork() {
  std::deque<Queued> handed_back;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    long_ended_ = true;
    handed_back.swap(long_);
    for (auto& q : slow_) handed_back.push_back(std::move(q));
    slow_.clear();
  }
  long_free_.notify_all();
  for (auto& q : handed_back) q.task->Busy();
}

void Scheduler::Stop() {
  EndLongWork();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
}

bool Scheduler::Wait(Clock::time_point until) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.notify_all();
    if (!ended_.wait_until(lock, until, [this] { return live_ == 0; })) return false;
  }
  Reap();
  return true;
}

Scheduler::Counts Scheduler::counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {static_cast<int>(slots_.size()), long_runs_, slow_runs_, first_runs_,
          static_cast<int>(short_.size() + first_.size() + long_.size() + slow_.size())};
}

}  // namespace platform::asp
