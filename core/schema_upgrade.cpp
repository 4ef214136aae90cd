#include "core/schema_upgrade.h"

#include <string>

#include "core/schema.h"
#include "platform/ado/schema_desc.h"

namespace {

constexpr const char* kBidKeyMatch =
    "n.\"AIssuerCd\" = b.\"AIssuerCd\" AND n.\"SDatedYr\" = b.\"SDatedYr\" AND n.\"ABondId\" = b.\"ABondId\" "
    "AND n.\"ABidderID\" = b.\"ABidderID\" AND n.\"ISeriesNum\" = b.\"ISeriesNum\"";

// A bid row that another row of its key outranks: a later day, or the same
// day (or none) and written before it.
const std::string kRemoveBidCopies =
    std::string("DELETE FROM \"Bids\" WHERE \"orvel_row\" IN (SELECT b.\"orvel_row\" FROM \"Bids\" b WHERE EXISTS ("
                "SELECT 1 FROM \"Bids\" n WHERE ") +
    kBidKeyMatch +
    " AND (COALESCE(n.\"DDtEntered\", '1920-01-01') > COALESCE(b.\"DDtEntered\", '1920-01-01') "
    "OR (COALESCE(n.\"DDtEntered\", '1920-01-01') = COALESCE(b.\"DDtEntered\", '1920-01-01') "
    "AND n.\"orvel_row\" < b.\"orvel_row\"))))";

// The runs whose head row or line numbers repeat.
constexpr const char* kMixedRuns =
    "SELECT \"AUser\", \"ARptNum\" FROM \"Rpthead\" GROUP BY \"AUser\", \"ARptNum\" HAVING COUNT(*) > 1 "
    "UNION SELECT \"AUser\", \"ARptNum\" FROM \"Rptdtl\" GROUP BY \"AUser\", \"ARptNum\", \"IRptLineNum\" "
    "HAVING COUNT(*) > 1";

// Indexes of earlier schemas that an index of today's took the place of.
constexpr const char* kRetiredIndexes[] = {"ix_MATURITY_1"};

}  // namespace

TKeyUpgradeResult UpgradeWebDataKeys(platform::ado::Connection& conn) {
  TKeyUpgradeResult result;
  platform::ado::Transaction tx(conn);
  result.bidRowsRemoved = conn.Execute(kRemoveBidCopies);
  std::vector<platform::ado::Row> mixed;
  conn.session().Run(kMixedRuns, {}, &mixed);
  for (const platform::ado::Row& run : mixed) {
    const std::vector<platform::ado::Value> key{run[0], run[1]};
    result.reportRowsRemoved +=
        conn.Execute("DELETE FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
    result.reportRowsRemoved +=
        conn.Execute("DELETE FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
  }
  for (const platform::ado::TableDesc& table : WebDataSchema().tables) {
    for (const std::string& sql : platform::ado::UniqueKeyDdl(table)) {
      conn.Execute(sql);
      ++result.keysEnsured;
    }
    for (const std::string& sql : platform::ado::IndexDdl(table)) {
      conn.Execute(sql);
      ++result.indexesEnsured;
    }
  }
  for (const char* name : kRetiredIndexes) conn.Execute(std::string("DROP INDEX IF EXISTS \"") + name + "\"");
  tx.Commit();
  return result;
}
