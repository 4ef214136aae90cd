// TAlloc: the allocations report (run "61"), served by the host page
// "Alloc.asp", one group a page: the lines of one issue and one allocation
// (fund, entity, sub-entity, project), by payment date.
//
// Report() serves the same three kinds of call as TCombDsv::Report
// (pages/comb_dsv.h; what the report pages share: pages/report_frame.h),
// with these differences:
//  - a first call generates with report number "61" (DSVDate "I" has the
//    effect of an empty DSVDate; calls are never ignored here) and writes
//    the cookies UID, StartFYear "0" and EndFYear "0";
//  - a paging call reads the cookies UID, StartFYear and EndFYear (the two
//    years must be whole numbers, else ERequestValueError) and the query fields
//    FMIFY, ORG and the group key to show: LASTBOND for "Prior", NEXTBOND
//    for "Next". A key that names no group of the run shows the run's first
//    group; a run that is no longer in the report tables (past the age
//    limit), or was never completed, gets the run-gone page with a link
//    back to the selection.
// The group key of a line is "<ABondStr> <AShortStr1>-<AShortStr3>-
// <ADtStr1>-<AShortStr4>", the sort key the generator gives it; the paging
// form carries the keys of the groups before and after the page's.
//
// A run without lines shows the page frame with an empty group, totals of
// 0.00 and only "Return to Start".
//
// In Secure Mode the whole answer is the Secure Mode page. A run that the
// engine cannot compute (ECalcError) is answered with the calculation error
// page naming the issue; no cookie is written then; a database busy beyond
// the run's wait, with the "try again" page. Every request or
// database text placed in the page is HTML-escaped.
#pragma once

#include "pages/server/component_base.h"

class TAlloc : public TASPObject {
 public:
  void Report();
};
