// Stores an issue built with the issue fixture (tests/support/issue_fixture.h)
// in a test database, as the bondmstr row and MATURITY rows that LoadBond
// reads back into the same records. Page tests thus start from an issue
// whose period numbers and tail days are derived from its dates.
#pragma once

#include <string>
#include <vector>

#include "tests/support/issue_fixture.h"
#include "tests/support/test_database.h"

namespace pages_test {

struct StoredKey {
  std::string issuer;
  int datedYear = 0;
  std::string bondId;
};

// Writes `issue` under `key`: one bondmstr row with the header fields the
// fixture derives (plus `extraBond`, appended last so it can add stored
// results such as NTIC), one MATURITY row per maturity (series 1..n, the
// CUSIP of each from `cusips` when given). Leaves the working records as
// fixture::Load made them.
void StoreIssue(orvel_test::TestDataFolder& folder, const fixture::Issue& issue, const StoredKey& key,
                const orvel_test::Fields& extraBond = {}, const std::vector<std::string>& cusips = {});

}  // namespace pages_test
