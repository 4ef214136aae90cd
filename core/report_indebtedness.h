// The combined indebtedness report generator (report "07"): for every bond
// issue that passes the selection criteria, the debt outstanding at a series
// of as-of dates within the report range, with the days since the last
// payment and the current interest and zero-coupon accretion accrued since.
//
// As-of dates. They restart from RptGenState.DBeginDt for every issue and
// step monthly (InitReportState turns BMonthlyAsOfSw on and nothing turns it
// off; the semiannual and yearly steps exist for the switches' sake). A
// begin date before the dated date moves to the dated date when it
// lies on the monthly cycle of the dated date, otherwise to the first
// monthly step after it. Each payment of the issue takes the as-of dates
// from the first one not yet used up to and including its payment date
// (and not past the range's last date), one line each.
//
// Where the amounts come from:
//  - computed path (no stored debt service): the maturity table as
//    BuildDebtService(CallDateMode, calls not ignored, the credit
//    enhancement rule, fees charged) left it. Period p ends at D1stCpnDt
//    moved by p - SNumOfStubPds periods. Its current interest is, per
//    current-interest maturity alive in p, P * c / m (the delivery period
//    takes the share SDatedStubPd / SDaysInFullDatedStubPd, earlier periods
//    nothing); zero coupons that run on past maturity to a later term pay
//    V * c / m after maturity. Principal retired is P (current interest),
//    the accreted value V (zero coupons; P for a zero coupon whose rate
//    rounds to 0 percent, or one called before it matures while it
//    accretes to a later term). Outstanding grows by the accretion of the
//    previous period at the start of each period.
//  - stored path (BVarRtSchdExistsSw): the DebtSvc rows in table
//    order, principal NPrnPmt, interest NIntPmt, no accretion. As-of dates
//    from the dated date up to the first stored row show the whole
//    principal with nothing accrued. An issue without stored rows writes
//    nothing. A stored row whose date is no calendar date is passed over.
//
// A line (RptDtlRow, report "07"): IRptLineNum counts from 1; SFMo, SFYr the
// fiscal month and year of the as-of date; DMiscDt1 the as-of date; DCpnDt
// the start of the accrual (the previous payment date, the dated date in
// the first period, the as-of date itself on a payment date from the first
// coupon on); IMiscInt1 the accrued days (never below 0); NMiscReal1 the
// debt outstanding (on a payment date it already excludes the principal
// paid that day); NMiscReal2 the current interest accrued; NCpnRt the
// accretion accrued; NMiscReal3 the sum of the three; AMedStr the bond key
// text cut to 17, AShortStr1 the issue type cut to 8, ALongStr the
// description cut to 30; Av2MedStr2 the fiscal key of the as-of date (fiscal
// year * 10000 + fiscal month * 100 + day, in decimal), a blank, the bond
// key text, a blank and the as-of date as MM/DD/YYYY. So the lines read
// back in the report order sort by fiscal year, fiscal month and day, then
// by issue. Accrued amounts are days * amount / days in the period (360
// when that is not positive); days are rounded to whole numbers, ties to
// even.
//
// Threading: works on the calling thread's working records (IssueHdr,
// MtyTable, DebtSvcRow, RptGenState, RptDtlRow, the engine's arrays) and on
// the data module of the calling page.
#pragma once

class TWebDataModule1;
struct TReportRunOptions;

// Generates the run named by RptGenState.AUser and ARptNum: the run's
// previous rows are deleted, its head row written, then the lines of every
// issue of BondMast, in table order, that IssueMatchesSelection accepts.
// Each issue is loaded afresh (InitIssue, its BondMast row, its maturities)
// so nothing of the issue before it carries over. NRunTotPrin and
// NRunTotInt are not touched.
//
// Precondition: RptGenState filled by the page (range, fiscal month, run,
// date option, criteria); DataModule opened with OpenWebData.
//
// All or nothing: the lines go in batches while the run stays unmarked, and
// the run is marked complete with its last batch (TReportRunTransaction).
// When an error leaves it (EDatabaseError, EConvertError of a date that no
// line can hold, ECalcError of an issue the engines cannot schedule, or of
// as-of dates that do not advance), no line of this run is served: a run
// still within its first batch leaves the run's rows as they were before
// the call, a larger one has its rows deleted (best effort).
void BuildIndebtReport(TWebDataModule1& DataModule);
// The same, its lines written as `options` says (core/report_run_writer.h).
void BuildIndebtReport(TWebDataModule1& DataModule, const TReportRunOptions& options);

// The first as-of date of the issue in IssueHdr: DAsOfDt := DBeginDt, moved
// past the dated date as described above; IRvAsOfDtNum and
// NAsOfDtNum follow it; SAsOfFreq := 1, 3 or 4 from the two switches.
// Raises ECalcError when the as-of date cannot be moved on (a begin date
// that is no calendar date).
void InitIndebtAsOfDate();

// DAsOfDt moved one SAsOfFreq step on (month-ends stay month-ends);
// IRvAsOfDtNum and NAsOfDtNum follow. Raises ECalcError when the step does
// not move the date forward (a date that is no calendar date), which would
// otherwise never end the loops over the range.
void NextIndebtAsOfDate();
