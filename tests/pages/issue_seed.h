// The two issues of the page tests and the production pages expected for
// them, built by hand from the page's layout.
//
// ACME-2005-A: three maturities, the second called; a fourth MATURITY row
// lies beyond SNumOfSeries and must not show; NTotPrin (3,500,000) is not
// the sum of the rows (3,000,000), so the totals row shows the header.
// TOWN-2010-B: one maturity of another issuer. Login rows (MailAddr): ACME
// with ann@acme.gov and bob@acme.gov, BLANK with blank addresses, MASTER
// with boss@site.org.
#pragma once

#include <string>

#include "tests/support/test_database.h"

namespace pages_test {

void SeedIssues(orvel_test::TestDataFolder& f);

// The whole production page of each issue under `alias`.
std::string AcmePage(const std::string& alias);
std::string TownPage(const std::string& alias);

}  // namespace pages_test
