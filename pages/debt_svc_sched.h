// TDebtSvcSched: the Debt Service Schedule of one issue, served by the host
// page "DebtSvcSched.asp" (the bond list's link passes DSVDate "N"; the
// CUSIP lookup links there too).
//
// DebtSvc reads the issue key from the query (AIssuerCd, SDatedYr,
// ABondId), the date option DSVDate from the query or, when the query has
// none, from the posted form, the alias from the DBAlias cookie and, in
// Secure Mode, the login cookies. It writes one whole page with one write:
//  - DSVDate "N" for an issue with a called maturity: the question page,
//    whose form posts the choice ("C", "I", "TH", "U") back here with the
//    key in the query;
//  - otherwise the schedule: a row per payment period, from the issue's
//    stored debt-service rows when it has them (BVarRtSchdExistsSw; with
//    credit-enhancement, fee and "Keeper?" columns), else from the
//    debt-service engine with one row per call-date group before the
//    period it falls in; a fiscal-year subtotal on the row that closes each
//    fiscal year (setting FIRSTMOINFY), the outstanding debt, and a totals
//    row.
//
// Date options (compared exactly): "U" up to the defeasance date, "C"
// through the call date, "TH" through the defeasance date, "I" to maturity
// with calls ignored. Any other value ("N" without a called maturity, "",
// "c") is served as "I": the engine then ignores the calls, and the split
// of each period follows it.
//
// Rows and totals. A period (or stored row) whose debt service is 0.05 or
// less gets no row, but its amounts still count into the subtotal, the
// outstanding debt and the totals. The last row of the schedule closes the
// last fiscal year even when it is not in the last period (a final
// call, or nothing paid after it). The totals row of a computed schedule
// adds up principal and interest of every period and of every call-date
// row, and shows the engine's total debt service (NTotDebtSvc of
// BuildDebtService, as the statistics page does): it holds the call
// groups' credit-enhancement fees and the interest before it is moved to
// whole cents, so it may differ from the sum of the rows by those. A
// called maturity without a defeasance date is paid at its call under
// "TH" and "U" as under "C". The totals row
// of a stored schedule shows the total principal, the interest of
// the rows, each fee column's total, and a debt service that takes in the
// fees of the slots in use only. A computed schedule shows 0.00 in the fee
// columns of an issue with fee types. A stored row whose payment period
// lies outside 0 to 481 is shown and counted like any other.
//
// Bad input: an SDatedYr that is not a 16-bit whole number is a bad request
// (ERequestValueError: the HTTP 400 page naming the field) before anything
// else is written; a database that cannot be opened fails the method. In Secure Mode a refused cookie login, or an issue of another
// issuer, gets the Security Error page. A key that names no issue gets the
// "Bond Issue Not Found" page; an issue whose stored values the engine
// cannot use (a period or maturity count outside its table) gets the
// "Cannot Compute This Page" page. Text from the request or the database is
// HTML-escaped; the key in the question form's URL is URL-encoded.
#pragma once

#include <string>
#include <string_view>

#include "core/data_module.h"
#include "pages/server/component_base.h"

class TDebtSvcSched : public TASPObject {
 public:
  void DebtSvc();
};

// The question page for the issue loaded into IssueHdr under `alias`.
std::string DebtSvcQuestionHtml(std::string_view alias);

// The whole schedule page of the issue loaded into IssueHdr/MtyTable for
// the date option `dsvDate`; fee types and stored rows are read through
// `module`. Throws ECalcError (from the engine) for an issue it cannot
// compute; nothing is then usable.
std::string DebtSvcScheduleHtml(TWebDataModule1& module, std::string_view alias, std::string_view dsvDate);
