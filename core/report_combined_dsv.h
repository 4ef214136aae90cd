// The generator of the combined debt service report (run "04") and of the
// allocations report (run "61"): it walks every bond issue of the database,
// keeps those that pass the selection criteria of RptGenState, takes each
// kept issue's debt service payment by payment and writes the report lines
// of the run into the report work tables (core/report_run_writer.h).
//
// Payments. An issue whose BVarRtSchdExistsSw is set is read from its
// stored debt-service rows (VDebtSvc): every row dated within the range
// becomes a payment, whatever its amounts; a row whose date is no calendar
// date is passed over, as the debt service schedule does. Any other issue
// is computed with BuildDebtService (scenario CallDateMode, IgnoreCallsSw,
// no credit-enhancement fees) and AccumulateSeriesPayments, period by
// period: a call between payment dates is a payment of its own, dated on
// the call date and written before the payment of its period; a computed
// payment of 0.01 or less is left out. The range is IRvBeginDtNum to
// IRvEndDtNum, both ends included, compared as DateKeys.
//
// Each issue is loaded on a freshly reset issue record (InitIssue), so no
// field or maturity row of the issue before it carries over.
//
// Fiscal years come from FiscalMonthYear with SFirstMoInFY. The fiscal key
// of a payment date is fiscal year * 10000 + fiscal month * 100 + day.
//
// "04" lines, one per payment: SFMo, SFYr, SMiscShortInt1 (2 after the
// sixth fiscal month, else 1), DCpnDt = DMiscDt1 = DMiscDt2 = the date,
// NPrnAmt, NIntAmt, NDsv = their sum, NCrdEnh 0, ABondStr and AMedStr the
// bond key text, ALongStr the description, AShortStr1..3 the issue type,
// paying agent and issuer codes, NMiscReal1 = NMiscReal2 = 1, and the sort
// key Av2MedStr2 = "<fiscal key> <bond key text> <MM/DD/YYYY>", e.g.
// "20050315 ABC-2004-A 09/15/2004". The lines of a fiscal year therefore
// sort after the text "<fiscal year>0101" and before the next year's.
//
// "61" lines, one per payment and allocation row (DsvAlloc2) of the issue
// that passes the allocation criteria, when the period's debt service is
// more than 0.001 away from zero; an issue without allocation rows counts
// as one allocation "ZZZZZZZZ" in all four parts at 100 percent. The
// amounts are the payment's times the row's NPct / 100; NLineTots carries
// the fiscal year's debt service (its periods' and its calls') on the
// payment that ends a fiscal year, falls in the last period, or is
// the last payment (a final call, or a last payment before the last
// period); a call's line carries the call's own payment as its debt
// service. SFYr is 0 when it repeats the fiscal year of the previous
// payment of the run. The sort key, which is also the group key of the
// allocations page, is "<bond key text> <fund>-<entity>-<sub-entity>-
// <project>" with the bond key text cut to 17 characters, the sub-entity to
// 12 and the other parts to 8. Line numbers count builder calls and
// allocation rows looked at, so they have gaps.
//
// For stored payments the engine figures do not exist: the "61" line takes
// the row's principal plus interest as the period's debt service, a coupon
// rate of 0 and no CUSIP.
//
// Threading: works on the calling thread's records (IssueHdr, MtyTable,
// DebtSvcRow, the engine's tables, RptGenState, RptDtlRow) and on the
// caller's data module; afterwards the records hold the last issue's
// values.
#pragma once

#include "core/data_module.h"

struct TReportRunOptions;

// Generates the run RptGenState.AUser / ARptNum ("04" or "61"): deletes the
// run's earlier rows, appends its head row (before any issue is loaded, so
// with the issue values the caller reset), then its lines, and sets
// NRunTotPrin and NRunTotInt to the principal and interest of every payment
// in range of every selected issue (whole payments, before allocation).
// Another report number writes the head row only. Afterwards RptHead and
// RptDtl show this run only.
//
// Preconditions: the caller has reset IssueHdr (InitIssue) and filled
// RptGenState (range, fiscal month, organisation name, date option,
// criteria); DataModule is open (OpenWebData). DsvAllocTbl is opened here
// for "61" when it is closed. BondMast is read unfiltered, in table order.
//
// Errors: database errors pass up as EDatabaseError; an issue whose stored
// values the engine cannot use raises ECalcError (core/debt_service.h). The
// lines go in batches while the run stays unmarked, and the run is marked
// complete with its last batch (TReportRunTransaction): after an error no
// line of this run is served; a run still within its first batch leaves
// the run's earlier rows as they were, a larger one has its rows deleted
// (best effort). Precondition for that: no transaction is open on the
// module's connection.
void BuildDebtSvcReport(TWebDataModule1& DataModule);
// The same, its lines written as `options` says (core/report_run_writer.h).
void BuildDebtSvcReport(TWebDataModule1& DataModule, const TReportRunOptions& options);
