// The report work tables as a whole, for code that works on every part of
// a run's life at once (the tests of the tables and their fixtures). Each
// part is a file of its own:
//   core/report_lines.h         the line and head-row images, their columns
//                               and the reading back of a run
//   core/report_run_claims.h    the run clock, a run's state in its head
//                               row, starting (claiming) and abandoning
//   core/report_run_writer.h    writing a run in short batched transactions
//   core/report_run_hiding.h    hiding the runs past their time
//   core/report_run_removal.h   removing hidden runs on the removal thread
#pragma once

#include "core/report_lines.h"
#include "core/report_run_claims.h"
#include "core/report_run_hiding.h"
#include "core/report_run_removal.h"
#include "core/report_run_writer.h"
