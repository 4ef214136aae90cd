// The bond list benchmarks' database: 100,000 issues of one line each,
// written in multi-row inserts of one transaction (the demo generator would
// take minutes for this many).
#pragma once

#include <string>

#include "pages/bond_list.h"
#include "tests/support/test_database.h"

namespace bench_support {

constexpr int kBondListIssues = 100000;
constexpr int kBondListLastPage = kBondListIssues / kBondListPageRows - 1;

// The issuer code of issue `i` (0-based): "I" and six digits, so the codes
// sort in the order of i.
std::string BondListIssuerCode(int i);

// Writes the issues into the folder's database and, on PostgreSQL, runs
// what autovacuum does to a table in service (planner statistics, and the
// visibility map that lets a count or a skip read the index alone).
void SeedBondListIssues(orvel_test::TestDataFolder& f);

}  // namespace bench_support
