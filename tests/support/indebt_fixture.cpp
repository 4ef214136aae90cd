/*
 * Stores ready-made bond issues in a test database and drives the state around a report run. Each
 * Store function builds a fixture::Issue, adds the columns the report reads, and hands both to
 * pages_test::StoreIssue. PrepareRun fills the global report state before a run, and ReadRun
 * collects the lines afterwards. Both use report number "07" and must be given the same user, or
 * the lines are not found.
 */
#include "tests/support/indebt_fixture.h"

#include "core/records.h"
#include "core/report_state.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/issue_fixture.h"

namespace indebt_test {
namespace {

fixture::Issue Dated2005() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  return issue;
}

// The header columns that the issue fixture does not store but the report
// reads: the dated date's DateNumber and the stub's days.
orvel_test::Fields ReportColumns(const TDateRec& dated, int stubDays) {
  return {{"IDatedDtNum", static_cast<int>(DateRecToNumber(dated))}, {"SDatedStubPd", stubDays}};
}

}  // namespace

void StoreCurrentInterestIssue(orvel_test::TestDataFolder& folder, const std::string& issuer) {
  fixture::Issue issue = Dated2005();
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 1000000.0, 0.06),
                      fixture::Maturity({2007, 1, 1}, 2000000.0, 0.05)};
  orvel_test::Fields extra = ReportColumns(issue.dated, 180);
  extra.emplace_back("AIssueTypCd", "GENERALOBLIG");
  extra.emplace_back("ABondDesc", "General Obligation Refunding Bonds Series 2005");
  pages_test::StoreIssue(folder, issue, {issuer, 2005, "A"}, extra);
}

void StoreZeroCouponIssue(orvel_test::TestDataFolder& folder) {
  fixture::Issue issue = Dated2005();
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 1000000.0, 0.06, true)};
  orvel_test::Fields extra = ReportColumns(issue.dated, 180);
  extra.emplace_back("AIssueTypCd", "CAB");
  extra.emplace_back("ABondDesc", "Capital Appreciation Bonds");
  pages_test::StoreIssue(folder, issue, {"ZERO", 2005, "Z"}, extra);
}

void StoreStoredDebtServiceIssue(orvel_test::TestDataFolder& folder) {
  fixture::Issue issue = Dated2005();
  issue.maturities = {fixture::Maturity({2006, 7, 1}, 1000000.0, 0.05)};
  orvel_test::Fields extra = ReportColumns(issue.dated, 180);
  extra.emplace_back("AIssueTypCd", "VAR");
  extra.emplace_back("ABondDesc", "Variable Rate Bonds");
  extra.emplace_back("BVarRtSchdExistsSw", true);
  pages_test::StoreIssue(folder, issue, {"STOR", 2005, "S"}, extra);
  struct Row {
    platform::ado::Date date;
    double principal, interest;
  };
  // The interest follows the principal still owed: half a year at 5 % on 1,000,000 is 25,000, and
  // after 500,000 is repaid on 01/01/2006 it is 12,500.
  for (const Row& r : {Row{{2005, 7, 1}, 0.0, 25000.0}, Row{{2006, 1, 1}, 500000.0, 25000.0},
                       Row{{2006, 7, 1}, 500000.0, 12500.0}}) {
    // Issuer, year and bond id must match the issue stored above, since they tie the rows to it.
    folder.Insert("VDebtSvc", {{"AIssuerCd", "STOR"}, {"SDatedYr", 2005}, {"ABondId", "S"}, {"DDt", r.date},
                               {"NPrnPmt", r.principal}, {"NIntPmt", r.interest}});
  }
}

void StoreLateIssue(orvel_test::TestDataFolder& folder) {
  fixture::Issue issue;
  issue.dated = {2010, 1, 1};
  issue.delivery = {2010, 1, 1};
  issue.firstCoupon = {2010, 7, 1};
  issue.maturities = {fixture::Maturity({2012, 1, 1}, 500000.0, 0.04)};
  pages_test::StoreIssue(folder, issue, {"LATE", 2010, "L"}, ReportColumns(issue.dated, 180));
}

void PrepareRun(const std::string& user, TDateRec begin, TDateRec end, int16_t firstMonth,
                const std::string& criteria) {
  // The three Init calls come first so that they cannot undo the values assigned below.
  InitIssue();
  InitDebtSvcWork(true);
  InitReportState(true);
  TRptGenState& g = RptGenState;
  g.AUser = user;
  g.ARptNum = "07";
  g.AOrgName = "Test County";
  g.SFirstMoInFY = firstMonth;
  // Each end of the range is held as a date, a number and a key; all three must name the same day.
  g.DBeginDt = begin;
  g.NBeginDtNum = DateRecToNumber(begin);
  g.IRvBeginDtNum = DateRecToKey(begin);
  g.DEndDt = end;
  g.NEndDtNum = DateRecToNumber(end);
  g.IRvEndDtNum = DateRecToKey(end);
  ParseSelectionCriteria(criteria);
}

std::vector<TRptDtlRow> ReadRun(const std::string& user, TWebDataModule1& dm) {
  SetReportFilter(user, "07", dm);
  // A data module left open by an earlier read is used again, so one test can read several runs.
  if (!dm.RptDtl.Active()) dm.RptDtl.Open();
  dm.RptDtl.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");
  std::vector<TRptDtlRow> lines;
  // Passing true starts at the first line and false moves on. Each call leaves its line in the
  // global RptDtlRow, so a copy is kept before the next call replaces it. A run without lines
  // gives an empty vector.
  for (bool more = NextReportLine(true, dm); more; more = NextReportLine(false, dm)) lines.push_back(RptDtlRow);
  return lines;
}

std::vector<TRptDtlRow> LinesOf(const std::vector<TRptDtlRow>& lines, const std::string& bondKey) {
  std::vector<TRptDtlRow> out;
  for (const TRptDtlRow& r : lines) {
    // Compares the whole key, and the lines kept stay in their order.
    if (r.AMedStr.str() == bondKey) out.push_back(r);
  }
  return out;
}

}  // namespace indebt_test
