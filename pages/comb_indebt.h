// TCombIndebt: the combined indebtedness report (run "07"), served by the
// host page "CombIndebt.asp". One fiscal year a page: for each issue that
// passes the visitor's selection criteria, the face value of its debt and
// the zero-coupon and current interest accrued at each monthly as-of date
// (core/report_indebtedness.h).
//
// Report() serves three kinds of call, told apart by SUBMITBTN (exact
// captions, case counting):
//  - "Prior" / "Next" in the query: a paging call. It reads the run from the
//    cookies UID, StartFYear and EndFYear and the page's GET form (FYEAR,
//    FMIFY, ORG) and shows the fiscal year before or after FYEAR, skipping
//    years without lines (never beyond the run's first and last year);
//    nothing is generated. A FYEAR that is missing or not a whole number
//    counts as 0. StartFYear or EndFYear missing or not a whole number: a
//    bad request (ERequestValueError, the page frame's HTTP 400 page). A run
//    that is no longer in the report tables (past the age limit, or never
//    there), or that was never completed (cut short), gets the run-gone
//    page with a link back to the selection.
//  - "Return to Start" in the query or the form: the answer is only the
//    refresh tag to "./OrvelWebSQL.asp".
//  - anything else: a first call, posted by the date-range page (FiscYr,
//    BDateD/M/Y, EDateD/M/Y, OrgName, DSVDate, and the cookie
//    SlxnCriteria). A field that is not a whole number, a begin or end date
//    that is no calendar date from 1921 to 2399, or a criteria text that
//    does not parse, is a bad request (ERequestValueError) raised before
//    anything is generated or written. The year cookies hold at most the
//    largest 32-bit number, as on the combined debt service report. The run
//    is generated under a new run id that no live run holds (StartReportRun,
//    which also removes the runs past the age limit; a database busy beyond
//    the run's wait gets the "try again" page), the cookies UID,
//    StartFYear and EndFYear are set for one day, and the first fiscal year
//    with lines is shown. DSVDate "U", "C" and "TH" choose the call-date
//    option; any other value (also "I") keeps the default.
//
// Secure Mode closes the page: the whole answer is the Secure Mode page.
// An issue that the engines cannot schedule answers with the Calculation
// Error page naming it; the run is then left as it was and no cookie is
// written. Request and database texts are HTML-escaped in the page.
#pragma once

#include "pages/server/component_base.h"

class TCombIndebt : public TASPObject {
 public:
  void Report();
};
