// Issues for the combined indebtedness report, stored in a test database,
// and the reading back of a run's lines in the report order.
//
// Every issue is dated 01/01/2005 and delivered that day (unless named
// otherwise), semiannual 30/360 from 07/01/2005: one stub period of 180
// days, the delivery period 1.
#pragma once

#include <string>
#include <vector>

#include "core/data_module.h"
#include "core/dates.h"
#include "core/report_tables.h"
#include "tests/support/test_database.h"

namespace indebt_test {

// ACME-2005-A, two current-interest maturities:
//   1,000,000 at 6 % maturing 01/01/2006 (period 2),
//   2,000,000 at 5 % maturing 01/01/2007 (period 4).
// Type "GENERALOBLIG", description "General Obligation Refunding Bonds
// Series 2005".
void StoreCurrentInterestIssue(orvel_test::TestDataFolder& folder, const std::string& issuer = "ACME");

// ZERO-2005-Z: one zero coupon of 1,000,000 accreting at 6 % to 01/01/2006
// (period 2).
void StoreZeroCouponIssue(orvel_test::TestDataFolder& folder);

// STOR-2005-S with stored debt service: 1,000,000 at 5 % maturing
// 07/01/2006, and the rows 07/01/2005 (interest 25,000), 01/01/2006
// (principal 500,000, interest 25,000), 07/01/2006 (principal 500,000,
// interest 12,500).
void StoreStoredDebtServiceIssue(orvel_test::TestDataFolder& folder);

// LATE-2010-L: dated 01/01/2010, 500,000 at 4 % maturing 01/01/2012.
void StoreLateIssue(orvel_test::TestDataFolder& folder);

// Fills RptGenState as a report page does for run `user` of report "07".
void PrepareRun(const std::string& user, TDateRec begin, TDateRec end, int16_t firstMonth,
                const std::string& criteria = "");

// The lines of run (user, "07"), in the report order.
std::vector<TRptDtlRow> ReadRun(const std::string& user, TWebDataModule1& dm);

// The lines of one issue (AMedStr) out of `lines`.
std::vector<TRptDtlRow> LinesOf(const std::vector<TRptDtlRow>& lines, const std::string& bondKey);

}  // namespace indebt_test
