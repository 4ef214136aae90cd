// TCombDsv: the combined debt service report (run "04"), served by the host
// page "CombDsv.asp", one fiscal year a page.
//
// Report() serves three kinds of call, told apart by SUBMITBTN (compared
// exactly, letter case counting):
//  - "Prior" / "Next" in the query: a paging call. The run is taken back
//    from the cookies UID, StartFYear, EndFYear and the query fields FYEAR
//    (0 when missing or not a whole number), FMIFY, ORG, PRINTOT, INTTOT;
//    nothing is generated. Missing or non-numeric year cookies, PRINTOT or
//    INTTOT are a bad request (ERequestValueError, answered with the page
//    frame's HTTP 400 page) before anything else is written. A run that is
//    no longer in the report tables (past the age limit, or never there),
//    or that was never completed (cut short), is answered with the
//    run-gone page (RunGonePage).
//  - "Return to Start" in the query or the form: the whole answer is the
//    refresh tag to "./OrvelWebSQL.asp"; no cookie is touched.
//  - anything else: a first call from the date-range page (FiscYr, BDateD,
//    BDateM, BDateY, EDateD, EDateM, EDateY, OrgName, DSVDate and the cookie
//    SlxnCriteria). A field that is not a whole number, a begin or end
//    date that is no calendar date (02/30/2000), or criteria that do not
//    parse, are a bad request (ERequestValueError, the HTTP 400 page)
//    before anything is generated or set as a cookie. The run is started
//    with an id of its own (StartReportRun, which also removes the runs past
//    the age limit), generated (BuildDebtSvcReport) and the cookies UID,
//    StartFYear and EndFYear are written, in this order, each for one day. A
//    database busy beyond the run's wait is answered with the "try again"
//    page.
// The page shown is the page year's, or, when that year has no lines, the
// nearest year with lines in the direction of travel (see Report()).
//
// In Secure Mode the whole answer is the Secure Mode page. A run that the
// engine cannot compute (ECalcError) is answered with the calculation error
// page naming the issue; no cookie is written then.
//
// Every request or database text placed in the page is HTML-escaped.
//
// What the three report pages share is pages/report_frame.h.
#pragma once

#include "pages/report_frame.h"
#include "pages/server/component_base.h"

class TCombDsv : public TASPObject {
 public:
  void Report();
};
