// Turns at an SQLite database's single writer, for the writers of this
// process.
//
// SQLite lets one connection write at a time; the others wait on the busy
// timeout, polling, with no order among them. A report run writes many
// thousands of lines, and a bid that polls while one report chunk follows
// the next may find the lock taken every time. So the writers of this
// process take turns here first: a bid save goes before every report chunk
// that has not started yet, and report chunks go one at a time, so a bid
// waits at most for the chunk being written. The removal of stale runs
// (kCleanup) goes last: after every waiting bid and report chunk, so that it
// slows neither. Writers of other processes are still ordered by SQLite
// alone.
//
// Thread safety: any thread; turns are process-wide.
#pragma once

class TWriteTurn {
 public:
  enum class Kind { kBid, kReport, kCleanup };
  // Waits for the turn (a bid only for the writer in its turn; a report
  // chunk also for every waiting bid; a clean-up step also for every
  // waiting report chunk). `take` false: takes no turn at all
  // (the connection's engine needs none).
  TWriteTurn(Kind kind, bool take);
  ~TWriteTurn();
  TWriteTurn(const TWriteTurn&) = delete;
  TWriteTurn& operator=(const TWriteTurn&) = delete;

 private:
  bool held_;
};
