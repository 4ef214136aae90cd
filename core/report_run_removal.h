// Report runs: removing the rows of hidden runs (core/report_run_hiding.h).
// A run's lines go a few thousand per write transaction, each step taking
// its turn after bid saves, and its head row with the last of them; a
// backlog of any size thus never holds up a bid for more than one step.
// The starts of runs hand this work to the removal thread of this process,
// off the visitors' path; a removal cut short (a failure, or the process
// stopping: StopReportRunRemovals) leaves the rest hidden, never served,
// and a later start schedules it again.
//
// Every step acts only while the run's head row is still hidden: its id
// cannot be claimed again until the head row is gone, so the lines under it
// are the hidden run's alone. Two removals at once (two hosts, or a start
// and the thread) share the work: what the other deleted is simply not
// found again.
//
// Threading: any thread; the removal thread is one per process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/write_turns.h"
#include "platform/ado/connection.h"

class TWebDataModule1;

// Has the hidden runs of DataModule's database removed on the removal
// thread of this process: their lines a few thousand per write transaction,
// each taking its turn after bid saves and after waiting run writes (and
// one a second while runs are being written in this process), then their
// head rows. Started when it is not running; when the thread cannot
// be made, the failure is reported once on stderr and the runs stay hidden
// until a later start schedules them again. A failed removal is given up
// quietly the same way.
void ScheduleReportRunRemoval(TWebDataModule1& DataModule);

// Waits until the removal thread has nothing left to do (tools and tests).
void WaitForReportRunRemovals();

// Stops the removal thread: what was scheduled is dropped, no step begins
// any more, and a step that waits for the database (a lock another
// connection holds) gives up within a tenth of a second, rolled back; the
// runs not removed stay hidden, never served, until a later start
// schedules them again. Waits up to `wait` for the thread to end and
// answers whether it did; one that has not (a statement that outlasts the
// wait) is left to end on its own, reported once on stderr, and no removal
// thread is started after it. Otherwise a later schedule starts the thread
// again. The process's exit does this with a wait of half a second, so
// that a host's stop never waits out a step's write deadline.
bool StopReportRunRemovals(std::chrono::milliseconds wait);

// For tests: how many times a step of the removal thread found the
// database busy and waited again.
int ReportRunRemovalWaits();

// For the other report run files.
namespace report_runs {

// Removes the rows of a hidden run: its lines a few thousand per write
// transaction (each taking its turn on SQLite as `turnKind` says), and its
// head row with the last of them. `stop` (when set) is asked between the
// steps, and may wait there to pace the removal. With `stopNow`, a step's
// wait for the database goes in short slices with `stopNow` asked between
// them (see StopReportRunRemovals). Answers whether this call deleted the
// head row (false when another removal deleted the run meanwhile, it was
// not there, or not hidden, or a stop said so).
bool RemoveHiddenRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                     TWriteTurn::Kind turnKind = TWriteTurn::Kind::kReport,
                     const std::function<bool()>& stop = {}, const std::function<bool()>& stopNow = {});

// Removes every hidden run of the database, a few at a time; answers how
// many head rows it deleted.
int RemoveHiddenRuns(platform::ado::Connection& conn, TWriteTurn::Kind turnKind,
                     const std::function<bool()>& stop = {}, const std::function<bool()>& stopNow = {});

}  // namespace report_runs
