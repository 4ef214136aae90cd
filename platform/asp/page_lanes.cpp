/*
 * Runs posted jobs on a set of worker threads that share two queues under one mutex. Post queues a
 * job, Work takes it, and Check, called from outside at intervals, recounts short jobs that
 * overrun and adds workers to make up for them. Jobs and notes are called with the mutex released,
 * so they may call back into the lanes. To shut down, call Stop and then Wait, which joins the
 * threads.
 */
#include "platform/asp/page_lanes.h"

#include <pthread.h>

#include <algorithm>

namespace platform::asp {

namespace {

PageLanes::Options Clamped(PageLanes::Options o) {
  o.threads = std::max(o.threads, 1);
  o.long_threads = std::max(o.long_threads, 1);
  return o;
}

}  // namespace

PageLanes::PageLanes(Options options) : options_(Clamped(options)) {}

PageLanes::~PageLanes() {
  Stop();
  Wait(Clock::time_point::max());
}

void PageLanes::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  for (int i = 0; i < options_.threads; ++i) AddWorker();
}

// Under mutex_.
void PageLanes::AddWorker() {
  auto slot = std::make_shared<Slot>();
  slots_.push_back(slot);
  ++live_;
  // The caller holds mutex_ and Work begins by taking it, so the new worker cannot reach left_,
  // and be joined, before slot->thread is set.
  slot->thread = std::thread([this, slot] {
    ::pthread_setname_np(::pthread_self(), "orvel-worker");
    Work(slot);
  });
}

void PageLanes::Reap() {
  std::vector<std::shared_ptr<Slot>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap gives each slot to one caller, so no thread is joined twice. Joining happens
    // without the mutex, so other workers are not held up.
    left.swap(left_);
  }
  for (auto& slot : left) slot->thread.join();
}

bool PageLanes::Post(Lane lane, Job job, TurnNote note, LongNow long_now) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || (lane == Lane::kLong && long_ended_)) {
      lock.unlock();
      job(false);
      // True here means the job has been answered, on the caller's own thread; false is kept for a
      // full queue, where the job was never called.
      return true;
    }
    if (lane == Lane::kLong) {
      if (long_jobs_.size() >= options_.long_queue) return false;
      long_jobs_.push_back({std::move(job), std::move(note)});
    } else {
      short_jobs_.push_back({std::move(job), std::move(note), std::move(long_now)});
    }
  }
  ready_.notify_all();
  return true;
}

void PageLanes::Work(const std::shared_ptr<Slot>& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Queued next;
    bool have = false;
    bool long_lane = false;
    if (!short_jobs_.empty()) {
      next = std::move(short_jobs_.front());
      short_jobs_.pop_front();
      if (next.long_now && next.long_now()) {
        // Its page turned long while it waited: the long lane's turn.
        if (!long_ended_ && long_jobs_.size() < options_.long_queue) {
          // The note is dropped: the job counts as long from its start, so there is no turn to
          // report.
          long_jobs_.push_back({std::move(next.job), {}, {}});
        } else {
          lock.unlock();
          next.job(false);
          next.job = nullptr;
          lock.lock();
        }
        continue;
      }
      have = true;
    } else if (!long_jobs_.empty() && running_long_ < options_.long_threads) {
      next = std::move(long_jobs_.front());
      long_jobs_.pop_front();
      ++running_long_;
      have = long_lane = true;
    }
    if (have) {
      slot->busy = true;
      slot->counted_long = long_lane;
      slot->started = Clock::now();
      slot->note = std::move(next.note);
      lock.unlock();
      next.job(true);
      // Destroys what the job captured while the mutex is still free.
      next.job = nullptr;
      lock.lock();
      // Check may have set this during the run; either way the job was added to running_long_ once
      // and is taken off once.
      if (slot->counted_long) {
        --running_long_;
        if (slot->note) {  // a short job that turned long
          TurnNote note = std::move(slot->note);
          lock.unlock();
          note(false);
          lock.lock();
        }
      }
      slot->note = nullptr;
      slot->busy = false;
      // A long job's end may let a queued one start.
      if (!long_jobs_.empty()) ready_.notify_all();
      continue;
    }
    // The long queue needs no test, as Stop empties it before setting stopping_ and long_ended_
    // keeps it empty.
    if (stopping_ && short_jobs_.empty()) break;
    // A worker added beyond the base leaves once it is not needed.
    if (static_cast<int>(slots_.size()) > options_.threads) {
      // Workers left for short jobs if this one goes. With 8 threads, 4 of them long, and 9
      // workers: 4 long jobs leave 9 - 4 - 1 = 4, so it goes; 5 leave 3, so it stays.
      const int for_short = static_cast<int>(slots_.size()) - running_long_ - 1;
      if (for_short >= options_.threads - options_.long_threads) break;
    }
    // The timeout matters to surplus workers: a long job that ends with no other queued notifies
    // nobody.
    ready_.wait_for(lock, std::chrono::seconds(1));
  }
  slots_.erase(std::find(slots_.begin(), slots_.end(), slot));
  // The slot is kept for Reap, since a thread cannot join itself and destroying a joinable
  // std::thread ends the process.
  left_.push_back(slot);
  if (--live_ == 0) ended_.notify_all();
}

void PageLanes::Check() {
  Reap();
  std::vector<TurnNote> turned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    const auto now = Clock::now();
    for (auto& slot : slots_) {
      if (slot->busy && !slot->counted_long && now - slot->started > options_.long_after) {
        slot->counted_long = true;
        ++running_long_;
        if (slot->note) turned.push_back(slot->note);
      }
    }
  }
  // The pages learn that they run long before a worker is added, so that
  // the new worker sends their queued requests to the long lane.
  for (auto& note : turned) note(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted afresh, as workers may have come or gone while the notes ran. With the default
  // options, 8 workers and 5 long jobs leave 3, below 8 - 4, so one worker is added per call.
  const int for_short = static_cast<int>(slots_.size()) - running_long_;
  if (!stopping_ && for_short < options_.threads - options_.long_threads &&
      static_cast<int>(slots_.size()) < 2 * options_.threads) {
    AddWorker();
  }
}

void PageLanes::EndLongWork() {
  std::deque<Queued> handed_back;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    long_ended_ = true;
    // Flag and swap share one lock, so no long job can be queued in between and be left behind.
    handed_back.swap(long_jobs_);
  }
  for (auto& q : handed_back) q.job(false);
}

void PageLanes::Stop() {
  EndLongWork();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
}

bool PageLanes::Wait(Clock::time_point until) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.notify_all();
    // Without a Stop before it, started workers do not all leave and this runs to its limit. After
    // false the threads are not joined, and Wait can be called again.
    if (!ended_.wait_until(lock, until, [this] { return live_ == 0; })) return false;
  }
  Reap();
  return true;
}

}  // namespace platform::asp
