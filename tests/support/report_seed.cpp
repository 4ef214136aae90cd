/*
 * Fills a test database with three small bond issues for the report tests. Each issue is stored
 * with a single maturity, then allocation rows and debt-service rows are inserted directly into
 * their tables. Those rows belong to an issue only through issuer, year and bond id, so a key
 * changed in one place must change in the other.
 */
#include "tests/support/report_seed.h"

#include "tests/pages/stored_issue.h"
#include "tests/support/issue_fixture.h"

namespace report_test {
namespace {

using platform::ado::Date;

fixture::Issue OneMaturity(double principal, double rate, TDateRec maturity) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities = {fixture::Maturity(maturity, principal, rate)};
  return issue;
}

// Writes under the fixed key ACME/2005/A, which has to match the first issue stored in
// SeedReportIssues.
void Alloc(orvel_test::TestDataFolder& f, const char* fund, const char* entity, const char* sub, const char* project,
           double pct) {
  f.Insert("DsvAlloc2", {{"AIssuerCd", "ACME"},
                         {"SDatedYr", 2005},
                         {"ABondId", "A"},
                         {"AFund", fund},
                         {"AAllocEntity", entity},
                         {"AAllocSubEntity", sub},
                         {"APrjId", project},
                         {"NPct", pct}});
}

void StoredRow(orvel_test::TestDataFolder& f, Date date, double principal, double interest) {
  f.Insert("VDebtSvc", {{"AIssuerCd", "CITY"},
                        {"SDatedYr", 2005},
                        {"ABondId", "C"},
                        {"DDt", date},
                        {"NPrnPmt", principal},
                        {"NIntPmt", interest}});
}

}  // namespace

void SeedReportIssues(orvel_test::TestDataFolder& f) {
  pages_test::StoreIssue(f, OneMaturity(100000.0, 0.05, {2007, 1, 1}), {"ACME", 2005, "A"},
                         {{"ABondDesc", "Water <Revenue> & Sewer"}, {"AIssueTypCd", "REV"}, {"APayAgtCd", "PA1"}},
                         {"ACME00001"});
  pages_test::StoreIssue(f, OneMaturity(200000.0, 0.04, {2006, 7, 1}), {"TOWN", 2005, "B"},
                         {{"ABondDesc", "Town General Obligation"}, {"AIssueTypCd", "GO"}, {"APayAgtCd", "PA2"}});
  pages_test::StoreIssue(f, OneMaturity(50000.0, 0.04, {2006, 6, 15}), {"CITY", 2005, "C"},
                         {{"ABondDesc", "City Variable Rate"},
                          {"AIssueTypCd", "VAR"},
                          {"APayAgtCd", "PA3"},
                          {"BVarRtSchdExistsSw", true}});
  // The three shares add up to 100, so an interest payment of 2,500 splits into 1,500, 750 and 250
  // with nothing left over.
  Alloc(f, "GEN", "CITY", "ROADS", "P17", 60.0);
  Alloc(f, "GEN", "CITY", "PARKS", "P18", 30.0);
  Alloc(f, "ENT", "WATER", "MAINS", "P19", 10.0);
  StoredRow(f, Date{2005, 12, 15}, 0.0, 1000.0);
  StoredRow(f, Date{2006, 6, 15}, 50000.0, 1000.0);
  // Dated after the issue's only maturity of 06/15/2006, so a schedule computed from that maturity
  // could not produce this payment.
  StoredRow(f, Date{2008, 10, 15}, 0.0, 500.0);
}

}  // namespace report_test
