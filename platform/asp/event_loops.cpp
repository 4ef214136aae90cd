#include "platform/asp/event_loops.h"

#include <pthread.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/asp/access_log.h"

namespace platform::asp {

namespace net = boost::asio;

namespace {

int64_t Now() { return EventLoops::Clock::now().time_since_epoch().count(); }

}  // namespace

struct EventLoops::Loop {
  // Two or more: the loop may be run by a rescuing thread too, and must
  // then wake it for work (a hint of one would not).
  net::io_context io{2};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(io)};
  std::atomic<int> threads{0};        // threads running the loop now
  std::atomic<int> free_threads{0};   // of those, the ones not inside a page
  std::atomic<int64_t> last_page_start{0};
};

thread_local EventLoops::Loop* EventLoops::current_ = nullptr;

EventLoops::EventLoops(int count, Clock::duration stuck_after, int max_rescuers)
    : control_(std::make_unique<net::io_context>(1)), stuck_after_(stuck_after), max_rescuers_(max_rescuers) {
  if (count < 1) count = 1;
  for (int i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
}

EventLoops::~EventLoops() = default;

net::io_context& EventLoops::Next() {
  const size_t n = next_.fetch_add(1, std::memory_order_relaxed);
  return serving_.empty() ? loops_[n % loops_.size()]->io : serving_[n % serving_.size()]->io;
}

void EventLoops::Release() {
  for (auto& loop : loops_) {
    net::post(loop->io, [l = loop.get()] { l->work.reset(); });
  }
}

bool EventLoops::OnLoopForPages() const {
  const Loop* loop = current_;
  return loop && loop->threads.load(std::memory_order_relaxed) == 1;
}

EventLoops::PageRun::PageRun() : loop_(current_) {
  if (loop_) {
    loop_->last_page_start.store(Now(), std::memory_order_relaxed);
    loop_->free_threads.fetch_sub(1, std::memory_order_acq_rel);
  }
}

EventLoops::PageRun::~PageRun() {
  if (loop_) loop_->free_threads.fetch_add(1, std::memory_order_acq_rel);
}

void EventLoops::Rescue() {
  const int64_t now = Now();
  for (auto& owned : loops_) {
    Loop& loop = *owned;
    if (loop.threads.load(std::memory_order_acquire) == 0 || loop.free_threads.load(std::memory_order_acquire) > 0) {
      continue;
    }
    // Every thread of the loop is inside a page, and none began after
    // the latest start: all have run for at least this long.
    if (now - loop.last_page_start.load(std::memory_order_relaxed) < stuck_after_.count()) continue;
    {
      std::lock_guard<std::mutex> lock(rescuers_mutex_);
      if (ending_ || rescuers_ >= max_rescuers_) return;
      ++rescuers_;
    }
    // Counted before the thread starts, so the next tick does not add
    // another one for the same wait.
    loop.threads.fetch_add(1, std::memory_order_acq_rel);
    loop.free_threads.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread([this, &loop] { RunRescuer(loop); }).detach();
    } catch (const std::system_error& e) {
      // Out of threads (a process limit, say): the loop waits for its page
      // as it would without rescues; told once.
      loop.free_threads.fetch_sub(1, std::memory_order_acq_rel);
      loop.threads.fetch_sub(1, std::memory_order_acq_rel);
      std::lock_guard<std::mutex> lock(rescuers_mutex_);
      if (--rescuers_ == 0) rescuers_done_.notify_all();
      if (!rescue_failed_) {
        rescue_failed_ = true;
        LogError("event loops: cannot add a rescuing thread (" + std::string(e.what()) + ")");
      }
      return;
    }
  }
}

void EventLoops::RunRescuer(Loop& loop) {
  ::pthread_setname_np(::pthread_self(), "orvel-loop");
  current_ = &loop;
  // Serves the loop until another of its threads is free again (or the
  // loop ends).
  while (!loop.io.stopped()) {
    loop.io.run_one_for(std::chrono::milliseconds(20));
    if (loop.free_threads.load(std::memory_order_acquire) >= 2) break;
  }
  current_ = nullptr;
  loop.free_threads.fetch_sub(1, std::memory_order_acq_rel);
  loop.threads.fetch_sub(1, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> lock(rescuers_mutex_);
  if (--rescuers_ == 0) rescuers_done_.notify_all();
}

bool EventLoops::Run() {
  std::vector<std::thread> threads;
  std::string failure;
  for (auto& owned : loops_) {
    Loop* loop = owned.get();
    loop->threads.fetch_add(1);
    loop->free_threads.fetch_add(1);
    try {
      threads.emplace_back([loop] {
        ::pthread_setname_np(::pthread_self(), "orvel-loop");
        current_ = loop;
        loop->io.run();
        current_ = nullptr;
        loop->free_threads.fetch_sub(1);
        loop->threads.fetch_sub(1);
      });
      serving_.push_back(loop);
    } catch (const std::system_error& e) {
      // Out of threads (a process limit, say): the loops that have one
      // serve every connection.
      loop->free_threads.fetch_sub(1);
      loop->threads.fetch_sub(1);
      if (failure.empty()) failure = e.what();
    }
  }
  if (!failure.empty()) {
    LogError("event loops: cannot start a loop's thread (" + failure + "); serving with " +
             std::to_string(serving_.size()) + " of " + std::to_string(loops_.size()));
  }
  if (serving_.empty()) return false;
  control_->run();
  if (abandoned_.load()) {
    // Threads still inside pages are left to the process's exit.
    for (auto& t : threads) t.detach();
    return true;
  }
  for (auto& t : threads) t.join();
  std::unique_lock<std::mutex> lock(rescuers_mutex_);
  ending_ = true;
  rescuers_done_.wait(lock, [this] { return rescuers_ == 0; });
  return true;
}

void EventLoops::Abandon() {
  abandoned_.store(true);
  {
    std::lock_guard<std::mutex> lock(rescuers_mutex_);
    ending_ = true;
  }
  for (auto& loop : loops_) loop->io.stop();
  control_->stop();
}

}  // namespace platform::asp
