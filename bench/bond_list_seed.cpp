/*
 * Fills bondmstr with made-up issues whose values all follow from the row number, so a benchmark
 * can work out which issuer codes a page must show.
 */
#include "bench/bond_list_seed.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/ado/value.h"

namespace bench_support {

std::string BondListIssuerCode(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "I%06d", i);
  return buf;
}

void SeedBondListIssues(orvel_test::TestDataFolder& f) {
  using platform::ado::Value;
  // Six values a row make 1,200 parameters a statement, and 100,000 issues take 500 statements.
  constexpr int kBatch = 200;
  f.conn().Begin();
  for (int first = 0; first < kBondListIssues; first += kBatch) {
    std::string sql = "INSERT INTO bondmstr (\"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ABondDesc\", "
                      "\"AIssueTypCd\", \"NTotPrin\") VALUES ";
    std::vector<Value> params;
    for (int i = first; i < first + kBatch && i < kBondListIssues; ++i) {
      // Parameters bound so far in this statement. The second row finds 6 here and so uses $7 to
      // $12.
      const std::size_t n = params.size();
      if (i > first) sql += ", ";
      sql += "($" + std::to_string(n + 1) + ", $" + std::to_string(n + 2) + ", $" + std::to_string(n + 3) + ", $" +
             std::to_string(n + 4) + ", $" + std::to_string(n + 5) + ", $" + std::to_string(n + 6) + ")";
      params.emplace_back(BondListIssuerCode(i));
      params.emplace_back(int64_t{2000 + i % 20});
      params.emplace_back(std::string("A"));
      params.emplace_back(std::string("General Obligation Bonds, Series ") + std::to_string(i));
      params.emplace_back(std::string("GO"));
      params.emplace_back(1000000.0 + i);
    }
    f.conn().Execute(sql, params);
  }
  f.conn().Commit();
  // Runs after the commit because PostgreSQL refuses VACUUM inside a transaction block.
  if (f.engine() == orvel_test::DbEngine::kPostgreSQL) f.conn().Execute("VACUUM ANALYZE bondmstr");
}

}  // namespace bench_support
