// The issues of the combined report tests, stored in a test database, and
// their debt service worked out by hand.
//
// All three are dated and delivered 01/01/2005, semiannual 30/360 from
// 07/01/2005, so a full period's interest is principal x rate / 2:
//  ACME-2005-A (computed; type "REV", paying agent "PA1", description
//    "Water <Revenue> & Sewer"): 100,000 at 5 % maturing 01/01/2007:
//    2,500 on 07/01/2005, 01/01/2006, 07/01/2006; 102,500 on 01/01/2007.
//    Allocations (DsvAlloc2, in this order): GEN/CITY/ROADS/P17 60 %,
//    GEN/CITY/PARKS/P18 30 %, ENT/WATER/MAINS/P19 10 %.
//  TOWN-2005-B (computed; type "GO", paying agent "PA2"): 200,000 at 4 %
//    maturing 07/01/2006: 4,000 on 07/01/2005 and 01/01/2006; 204,000 on
//    07/01/2006. No allocation rows.
//  CITY-2005-C (stored rows, BVarRtSchdExistsSw; type "VAR"): interest
//    1,000 on 12/15/2005, 50,000 + 1,000 on 06/15/2006, interest 500 on
//    10/15/2008. No allocation rows.
// With fiscal years starting in July (FiscYr 7) and the range 01/01/2005 to
// 12/31/2009 the run's fiscal years are 2005 to 2010 and:
//   FY 2005: nothing;
//   FY 2006 (07/2005 - 06/2006): principal 50,000, interest 15,000
//     (ACME 2,500 + 2,500, TOWN 4,000 + 4,000, CITY 1,000 + 1,000);
//   FY 2007 (07/2006 - 06/2007): principal 300,000, interest 9,000
//     (ACME 2,500 + 2,500, TOWN 4,000);
//   FY 2008: nothing; FY 2009: interest 500 (CITY); FY 2010: nothing.
//   Run: principal 350,000, interest 24,500.
#pragma once

#include "tests/support/test_database.h"

namespace report_test {

void SeedReportIssues(orvel_test::TestDataFolder& folder);

// The date-range fields of the first call of a report page.
struct RangeFields {
  const char* fiscYr = "7";
  const char* bDateD = "1";
  const char* bDateM = "1";
  const char* bDateY = "2005";
  const char* eDateD = "31";
  const char* eDateM = "12";
  const char* eDateY = "2009";
  const char* orgName = "County of Test";
  const char* dsvDate = "";
};

}  // namespace report_test
