// Report runs: hiding the runs that are past their time. A hidden run is
// never served again, and its rows can go later, in short steps off any
// visitor's path (core/report_run_removal.h): hiding one is a single short
// write to its head row, whatever the size of the run.
//
// A run is hidden by taking its completion mark off and setting its time to
// kRunRemovedMark (core/report_run_claims.h): it is not served, its writer
// (if it still lives) fails at its next write, and its id cannot be claimed
// again until its head row is gone, so the lines under it are the hidden
// run's alone.
//
// Threading: any thread, on its own data module or connection.
#pragma once

#include <string>
#include <vector>

#include "platform/ado/connection.h"

class TWebDataModule1;

// Hides every run that DeleteStaleReportRuns would delete (its completion
// mark off and its time kRunRemovedMark, one short write transaction per
// run; a run touched by its writer since it was found stale stays as it
// is) and answers how many it hid. Hidden runs are never served. On
// PostgreSQL a run whose head row another transaction holds (its writer
// at work, or a host stopped in the middle of a write) is left for a later
// start instead of being waited for.
int HideStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule);

// Deletes every complete run last written before `expiredBefore`, every run
// not complete last written before `abandonedBefore` (seconds since 1970,
// UTC, by the run clock), every run with no time kept, and every run hidden
// already; answers how many runs it deleted. All of them go, here and now,
// a few runs at a time and each run's lines in short write transactions (on
// SQLite each takes its turn after waiting bid saves), so a backlog of any
// size never holds up a bid for more than one batch. Two removals at once
// share the work: a run that the other has deleted is simply not found
// again. (A start only hides them: StartReportRun.)
int DeleteStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule);

// For the other report run files.
namespace report_runs {

// Hides one run in one write transaction: its completion mark goes, so
// that it is no longer served, and its time becomes kRunRemovedMark, so
// that its writer fails at its next write instead of marking complete a
// run whose lines are going. With `token`, only while the head row holds
// that claim; with `onlyIf` (a condition on the head row, its parameters
// $4 and on in `onlyIfParams`), only while the head row still meets it: a
// run found stale may have been touched by its writer since. Answers
// whether the head row is hidden now (hidden already counts when neither
// condition is given). `skipLocked` (PostgreSQL): a head row that another
// transaction holds is left as it is, not waited for.
bool HideRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
             const std::string* token, const std::string& onlyIf = {},
             const std::vector<platform::ado::Value>& onlyIfParams = {}, bool skipLocked = false);

// Deletes one run here and now: hidden first (HideRun, with `token` and
// `onlyIf`), then its rows (RemoveHiddenRun). Answers whether this call
// deleted the head row.
bool DeleteRunRows(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                   const std::string* token, const std::string& onlyIf = {},
                   const std::vector<platform::ado::Value>& onlyIfParams = {});

}  // namespace report_runs
