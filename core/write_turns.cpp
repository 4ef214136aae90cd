/*
 * Grants one turn at a time through a mutex, a held flag and counts of waiting bids and reports,
 * which lower-ranked writers check before they proceed.
 */
#include "core/write_turns.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex gMutex;
std::condition_variable gChanged;
bool gHeld = false;
int gBidsWaiting = 0;
int gReportsWaiting = 0;

}  // namespace

TWriteTurn::TWriteTurn(Kind kind, bool take) : held_(take) {
  if (!take) return;
  std::unique_lock<std::mutex> lock(gMutex);
  if (kind == Kind::kBid) {
    ++gBidsWaiting;
    gChanged.wait(lock, [] { return !gHeld; });
    --gBidsWaiting;
  } else if (kind == Kind::kReport) {
    ++gReportsWaiting;
    gChanged.wait(lock, [] { return !gHeld && gBidsWaiting == 0; });
    --gReportsWaiting;
  } else {
    gChanged.wait(lock, [] { return !gHeld && gBidsWaiting == 0 && gReportsWaiting == 0; });
  }
  gHeld = true;
}

TWriteTurn::~TWriteTurn() {
  if (!held_) return;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gHeld = false;
  }
  // Wakes every waiter, because a single wake-up could reach a writer whose condition still fails
  // while the one due next sleeps on.
  gChanged.notify_all();
}
