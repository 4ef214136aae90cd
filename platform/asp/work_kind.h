// What the host has learnt about one kind of request (one page and method:
// a report's paging GET is not its run POST), for the scheduler
// (scheduler.h) to place the next request of that kind:
//  - an estimate of its run time: the median of its recent runs, so that
//    one slow run (a hiccup) does not move a page that is cheap most of
//    the time, nor one fast run a page that is long most of the time;
//  - whether a run of it said that it starts long work (a report run, see
//    Response::StartsLongWork);
//  - runs going on now that have passed the long mark, and when a run of
//    it on an event loop began (kept by the scheduler).
// A page read again from disk starts with a new, empty record.
//
// Thread safety: every member may be used from any thread; a run noted
// while another is noted may be lost, which only delays the estimate.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform::asp {

class WorkKind {
 public:
  static constexpr uint32_t kUnknown = UINT32_MAX;

  WorkKind() {
    for (auto& s : samples_) s.store(kUnknown, std::memory_order_relaxed);
  }
  WorkKind(const WorkKind&) = delete;
  WorkKind& operator=(const WorkKind&) = delete;

  // The median of the recent runs in microseconds; kUnknown before the
  // first run was noted.
  uint32_t estimate_micros() const { return estimate_.load(std::memory_order_relaxed); }
  bool declared_long() const { return declared_long_.load(std::memory_order_relaxed); }

  // Notes how long a run took. Once the estimate stands on a full set of
  // runs, one run in four is noted (enough to follow a change, and cheap
  // on a page that loops run many thousand times a second).
  void NoteRun(std::chrono::steady_clock::duration took) {
    static thread_local uint32_t tick = 0;
    if (count_.load(std::memory_order_relaxed) >= kSamples && (++tick & 3) != 0) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const auto value = static_cast<uint32_t>(std::clamp<long long>(micros, 0, kUnknown - 1));
    const uint32_t n = count_.fetch_add(1, std::memory_order_relaxed);
    samples_[n % kSamples].store(value, std::memory_order_relaxed);
    std::array<uint32_t, kSamples> seen;
    size_t k = 0;
    for (const auto& s : samples_) {
      const uint32_t v = s.load(std::memory_order_relaxed);
      if (v != kUnknown) seen[k++] = v;
    }
    if (k == 0) return;
    std::nth_element(seen.begin(), seen.begin() + static_cast<long>(k / 2), seen.begin() + static_cast<long>(k));
    estimate_.store(seen[k / 2], std::memory_order_relaxed);
  }

  // A run of this kind said it starts long work: its kind goes to the long
  // lane from now on.
  void DeclareLong() { declared_long_.store(true, std::memory_order_relaxed); }

  // Runs going on now that passed the long mark (kept by the scheduler).
  std::atomic<int> long_runs_now{0};
  // When a run on an event loop began (steady clock nanoseconds), 0 when
  // none is marked (kept by the scheduler).
  std::atomic<int64_t> loop_run_since{0};

 private:
  static constexpr size_t kSamples = 15;  // odd: the median is one of them

  std::array<std::atomic<uint32_t>, kSamples> samples_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> estimate_{kUnknown};
  std::atomic<bool> declared_long_{false};
};

}  // namespace platform::asp
