// The called issue of the debt service schedule tests, shared by the page
// called directly and the page served over HTTP so both check the same
// figures.
//
// Dated 01/01/2005, semiannual 30/360 from 07/01/2005 (one full stub period),
// total principal 600,000:
//  1: 100,000 at 5.0 % maturing 01/01/2006 (period 2), period interest 2,500;
//  2: 200,000 at 4.0 % maturing 01/01/2007 (period 4), period interest 4,000,
//     called on the payment date 01/01/2006 (period 2) at 102, defeased
//     07/01/2005 (period 1);
//  3: 300,000 at 4.5 % maturing 01/01/2008 (period 6), period interest 6,750,
//     called between payment dates on 04/01/2006 (period 3, 90 of 180 days)
//     at 101, defeased 10/01/2005 (period 2, 90 of 180 days).
#pragma once

#include "tests/support/issue_fixture.h"

namespace pages_test {

inline fixture::Issue CalledIssue() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 100000.0, 0.05),
                      fixture::Maturity({2007, 1, 1}, 200000.0, 0.04),
                      fixture::Maturity({2008, 1, 1}, 300000.0, 0.045)};
  issue.maturities[1].call = TDateRec{2006, 1, 1};
  issue.maturities[1].callPrice = 102.0;
  issue.maturities[1].defeasance = TDateRec{2005, 7, 1};
  issue.maturities[2].call = TDateRec{2006, 4, 1};
  issue.maturities[2].callPrice = 101.0;
  issue.maturities[2].defeasance = TDateRec{2005, 10, 1};
  return issue;
}

}  // namespace pages_test
