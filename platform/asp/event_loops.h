// The host's event loops: one control loop, which accepts connections,
// takes signals and stops the host and serves no connection, and a number
// of connection loops over which connections are spread in turn. Each
// connection loop is its own io_context run by a thread of its own, so a
// connection's handlers never wait on another loop's lock.
//
// A short page may run on the loop that read it (see host.h). Should such
// a page wait (on the database, say), the loop's other connections must
// not wait with it: Rescue, called by the control loop every few
// milliseconds, gives a loop whose every thread has been inside one page
// for longer than `stuck_after` one more thread, which serves the loop's
// other connections and leaves again once one of the loop's threads is
// free. While a loop is rescued its threads run no page themselves
// (OnLoopForPages answers false), so a rescue does not turn into a chain.
// A rescuing thread that cannot be created is reported once; the loop then
// waits for its page (and is tried again on later calls).
// Since a loop may thus be run by two threads at once, every connection
// uses its loop through a strand of its own.
//
// Thread safety: Next and OnLoopForPages may be called from any thread;
// Rescue from the control loop; Run from one thread.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::asp {

class EventLoops {
  struct Loop;  // one connection loop and its thread counts

 public:
  using Clock = std::chrono::steady_clock;

  // `count` connection loops (at least one), besides the control loop.
  EventLoops(int count, Clock::duration stuck_after, int max_rescuers);
  ~EventLoops();

  boost::asio::io_context& control() { return *control_; }
  // The connection loop for the next connection (once Run runs: a loop
  // whose thread could not be created gets none).
  boost::asio::io_context& Next();

  // Runs every loop: the connection loops on threads of their own, the
  // control loop on the calling thread; returns once all have ended
  // (after Release, when no work is left) and every rescuing thread left.
  // A loop whose thread cannot be created is left out (told once on
  // stderr); when none can be, returns false at once, running nothing.
  bool Run();
  // Lets the loops end once their connections are gone.
  void Release();
  // Ends every loop now, also one whose thread is inside a page: Run then
  // returns at once and leaves such threads running. The process is
  // expected to exit.
  void Abandon();
  // Whether Abandon was called: threads left running may still use what
  // the loops serve, which must then outlive them.
  bool abandoned() const { return abandoned_.load(); }

  // Whether the calling thread runs a connection loop that is not being
  // rescued: only then may it run a page itself.
  bool OnLoopForPages() const;

  // Marks the calling loop thread as inside a page for its lifetime (a
  // no-op on other threads).
  class PageRun {
   public:
    PageRun();
    ~PageRun();
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

   private:
    Loop* loop_;
  };

  // Adds a thread to each loop whose threads are all inside pages begun
  // over `stuck_after` ago.
  void Rescue();

 private:
  void RunRescuer(Loop& loop);

  // The loop the calling thread runs, if any.
  static thread_local Loop* current_;

  std::unique_ptr<boost::asio::io_context> control_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<Loop*> serving_;  // the loops that got their thread; set by Run before the control loop runs
  std::atomic<size_t> next_{0};
  const Clock::duration stuck_after_;
  const int max_rescuers_;
  std::mutex rescuers_mutex_;
  std::condition_variable rescuers_done_;
  int rescuers_ = 0;  // guarded by rescuers_mutex_
  bool ending_ = false;  // guarded by rescuers_mutex_
  bool rescue_failed_ = false;  // guarded by rescuers_mutex_: a thread could not be added (told once)
  std::atomic<bool> abandoned_{false};
};

}  // namespace platform::asp
