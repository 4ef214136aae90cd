/*
 * Copies the working records that the issue fixture fills into database rows: one bondmstr row
 * from the header, then one MATURITY row for each series from the maturity table. Both kinds of
 * row carry the same three key columns, which tie the maturities to their bond. The records are
 * shared state outside the function, so the fixture has to load the issue before any field is
 * read.
 */
#include "tests/pages/stored_issue.h"

#include "core/records.h"

namespace pages_test {
namespace {

using platform::ado::Date;

// Copies the three parts as they stand, with no validity check, so a date left unset in the
// records is passed on with whatever parts it holds.
Date Db(const TDateRec& d) { return Date{d.Year, d.Month, d.Day}; }

}  // namespace

void StoreIssue(orvel_test::TestDataFolder& folder, const fixture::Issue& issue, const StoredKey& key,
                const orvel_test::Fields& extraBond, const std::vector<std::string>& cusips) {
  // Must stay first: `h` and `t` are references to the shared records, not copies, so the rows
  // show whatever this call left there.
  fixture::Load(issue);
  const TIssueHdr& h = IssueHdr;
  // Two columns do not come from the issue: AMSRBorSIADayCntStd is "M" and LDumBool4 is true for
  // every stored bond.
  orvel_test::Fields bond = {
      {"AIssuerCd", key.issuer},
      {"SDatedYr", key.datedYear},
      {"ABondId", key.bondId},
      {"DDatedDt", Db(h.DDatedDt)},
      {"DDelivDt", Db(h.DDelivDt)},
      {"D1stCpnDt", Db(h.D1stCpnDt)},
      {"IRvDatedDtNum", h.IRvDatedDtNum},
      {"IRvDelivDtNum", h.IRvDelivDtNum},
      {"IRv1stCpnDtNum", h.IRv1stCpnDtNum},
      {"SDebtSvcPmtFreq", static_cast<int>(h.SDebtSvcPmtFreq)},
      {"SCompoundIntFreq", static_cast<int>(h.SCompoundIntFreq)},
      {"SPdsPerYr", static_cast<int>(h.SPdsPerYr)},
      {"SDayCountRule", static_cast<int>(h.SDayCountRule)},
      {"AMSRBorSIADayCntStd", "M"},
      {"SRoundingRule", static_cast<int>(h.SRoundingRule)},
      {"IBondDenom", h.IBondDenom},
      {"SCredEnhRule", static_cast<int>(h.SCredEnhRule)},
      {"NCredEnhRate", h.NCredEnhRate},
      {"NLumpSumCredEnhFees", h.NLumpSumCredEnhFees},
      {"NPremiumDisc", h.NPremiumDisc},
      {"SNumOfStubPds", static_cast<int>(h.SNumOfStubPds)},
      {"SDaysInFullDatedStubPd", static_cast<int>(h.SDaysInFullDatedStubPd)},
      {"SDatedDaysTilPseudoCpn", static_cast<int>(h.SDatedDaysTilPseudoCpn)},
      {"SDelivPd", static_cast<int>(h.SDelivPd)},
      {"SPurchDaysTilPseudoCpn", static_cast<int>(h.SPurchDaysTilPseudoCpn)},
      {"SDelivDaysTilPseudoCpn", static_cast<int>(h.SDelivDaysTilPseudoCpn)},
      {"SDaysInFullDelivStubPd", static_cast<int>(h.SDaysInFullDelivStubPd)},
      {"SSellerDaysInDelivPd", static_cast<int>(h.SSellerDaysInDelivPd)},
      {"SNumOfAccruedIntPds", static_cast<int>(h.SNumOfAccruedIntPds)},
      {"SNumOfSeries", static_cast<int>(h.SNumOfSeries)},
      {"SMaxNumberOfPds", static_cast<int>(h.SMaxNumberOfPds)},
      {"NTotPrin", h.NTotPrin},
      {"LDumBool4", true},
  };
  // Names are not checked against those already listed, so repeating one leaves two entries for it
  // in `bond`.
  bond.insert(bond.end(), extraBond.begin(), extraBond.end());
  folder.Insert("bondmstr", bond);

  const TMaturityTable& t = MtyTable;
  // The table is read from index 1, and `r` doubles as ISeriesNum. With SNumOfSeries at 0 the loop
  // is skipped and only the bondmstr row is written.
  for (int r = 1; r <= h.SNumOfSeries; ++r) {
    // Built anew on each pass, so a CUSIP added for one series cannot carry over to the next.
    // NReofPrice is a constant 100.0, not a table value.
    orvel_test::Fields row = {
        {"AIssuerCd", key.issuer},
        {"SDatedYr", key.datedYear},
        {"ABondId", key.bondId},
        {"ISeriesNum", r},
        {"NPrincipal", t.NPrincipal[r]},
        {"NCpnRt", t.NCpnRt[r]},
        {"BZeroCpnSw", t.BZeroCpnSw[r]},
        {"IDenom", t.IDenom[r]},
        {"DMtyDt", Db(t.DMtyDt[r])},
        {"SMtyPds", static_cast<int>(t.SMtyPds[r])},
        {"SMtyDaysInTail", static_cast<int>(t.SMtyDaysInTail[r])},
        {"SMtyFullDaysInTail", static_cast<int>(t.SMtyFullDaysInTail[r])},
        {"DTermDt", Db(t.DTermDt[r])},
        {"IRvTermDtNum", t.IRvTermDtNum[r]},
        {"STermPds", static_cast<int>(t.STermPds[r])},
        {"STermDaysInTail", static_cast<int>(t.STermDaysInTail[r])},
        {"STermFullDaysInTail", static_cast<int>(t.STermFullDaysInTail[r])},
        {"DCallDt", Db(t.DCallDt[r])},
        {"SCallPds", static_cast<int>(t.SCallPds[r])},
        {"SCallDaysInTail", static_cast<int>(t.SCallDaysInTail[r])},
        {"SCallFulldaysInTail", static_cast<int>(t.SCallFulldaysInTail[r])},
        {"BCallSw", t.BCallSw[r]},
        {"NCallPrice", t.NCallPrice[r]},
        {"DDefeasDt", Db(t.DDefeasDt[r])},
        {"SDefeasPds", static_cast<int>(t.SDefeasPds[r])},
        {"SDefeasDaysInTail", static_cast<int>(t.SDefeasDaysInTail[r])},
        {"SDefeasFullDaysInTail", static_cast<int>(t.SDefeasFullDaysInTail[r])},
        {"NReofPrice", 100.0},
    };
    // `cusips` counts from 0 and `r` from 1. With three series and two CUSIPs, series 1 takes
    // cusips[0], series 2 takes cusips[1], and series 3 is inserted without an ACusipNum entry.
    // Entries beyond the last series are ignored.
    if (static_cast<std::size_t>(r) <= cusips.size()) row.emplace_back("ACusipNum", cusips[r - 1]);
    folder.Insert("MATURITY", row);
  }
}

}  // namespace pages_test
