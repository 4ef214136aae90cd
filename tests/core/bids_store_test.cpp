// The bids store over SQLite and PostgreSQL: a bid saved and read back, a
// second save editing the same rows, the listing of several bids, quotes in
// keys, a save that fails part-way (the previous bid must stand whole), and
// two bidders saving at the same time.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/bids_store.h"
#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/schema_upgrade.h"
#include "core/site_users.h"
#include "core/working_state.h"
#include "platform/ado/fault_session.h"
#include "platform/ado/text_check.h"
#include "platform/os/clock.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;
using platform::ado::FaultSession;

// A stored bid row as read back with a module of its own.
struct StoredRow {
  std::string bidder;
  int series = 0;
  double coupon = 0.0;
  double tic = 0.0;
  double premium = 0.0;
  std::string name;
  double accrInt = 0.0;
  platform::ado::Date entered;
  bool operator==(const StoredRow&) const = default;
};

std::vector<StoredRow> StoredRows(const std::string& alias) {
  TWebDataModule1 dm;
  OpenWebData(alias, dm);
  std::vector<StoredRow> rows;
  auto& t = dm.Bids;
  for (t.First(); !t.Eof(); t.Next()) {
    rows.push_back({t.AsString("ABidderID"), t.AsInteger("ISeriesNum"), t.AsFloat("NCpnRt"), t.AsFloat("NTIC"),
                    t.AsFloat("NTotPremDisc"), t.AsString("ABidderName"), t.AsFloat("NAccrInt"),
                    t.AsDate("DDtEntered")});
  }
  return rows;
}

// The bid of the records: issue key, `coupons` for series 1..n, and
// bid-level values that differ by `tag`, so that two bids are told apart.
void SetBid(const std::string& issuer, const std::vector<double>& coupons, double tag) {
  ResetWorkingRecords();
  IssueHdr.AIssuerCd = issuer;
  IssueHdr.SDatedYr = 2005;
  IssueHdr.ABondId = "A";
  IssueHdr.SNumOfSeries = static_cast<int16_t>(coupons.size());
  for (std::size_t i = 0; i < coupons.size(); ++i) MtyTable.NCpnRt[i + 1] = coupons[i];
  IssueHdr.ABidName = "Bidder " + std::to_string(static_cast<int>(tag));
  IssueHdr.NPremiumDisc = 1000.0 * tag;
  IssueHdr.NLumpSumCredEnhFees = 10.0 * tag;
  IssueHdr.NTIC = 0.01 * tag;
  IssueHdr.NNIC = 0.011 * tag;
  IssueHdr.NTotInt = 50000.0 * tag;
  IssueHdr.NTotPrin = 1000000.0;
  IssueHdr.NTotAccrInt = 100.0 * tag;
}

class BidsStoreTest : public DbEngineTest {};

TEST_P(BidsStoreTest, SaveInsertsOnceThenEditsTheSameRows) {
  const platform::ScopedFixedClock clock({2006, 3, 14, 15, 30, 0});
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SetBid("ACME", {0.04, 0.045, 0.05}, 1);
  SaveBids("123", dm);
  ASSERT_EQ(StoredRows(folder().alias()).size(), 3u);

  SetBid("ACME", {0.041, 0.046, 0.051}, 2);
  SaveBids("123", dm);
  const auto rows = StoredRows(folder().alias());
  ASSERT_EQ(rows.size(), 3u) << "a second save must edit, not insert";
  const double coupons[] = {0.041, 0.046, 0.051};
  for (int i = 0; i < 3; ++i) {
    // Source: the values set by SetBid(..., 2); the date of the pinned clock
    // without its time of day.
    EXPECT_EQ(rows[i], (StoredRow{"123", i + 1, coupons[i], 0.02, 2000.0, "Bidder 2", 200.0, {2006, 3, 14}}))
        << "series " << i + 1;
  }

  // Read back into cleared records.
  SetBid("ACME", {0.0, 0.0, 0.0}, 0);
  LoadBidderBids("123", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[2], 0.046);
  EXPECT_EQ(IssueHdr.ABidName.str(), "Bidder 2");
  EXPECT_DOUBLE_EQ(IssueHdr.NPremiumDisc, 2000.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NLumpSumCredEnhFees, 20.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTIC, 0.02);
  EXPECT_DOUBLE_EQ(IssueHdr.NNIC, 0.022);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotInt, 100000.0);
  EXPECT_EQ(BidRowSeriesNum, 3);
  EXPECT_FALSE(dm.Bids.Filtered());

  // Another bidder's rows and another issue's are no part of this bid.
  SetBid("ACME", {0.07, 0.07, 0.07}, 7);
  SaveBids("456", dm);
  SetBid("OTHER", {0.09}, 9);
  SaveBids("123", dm);
  SetBid("ACME", {0.0, 0.0, 0.0}, 0);
  LoadBidderBids("123", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[1], 0.041);
  EXPECT_DOUBLE_EQ(IssueHdr.NTIC, 0.02);
}

TEST_P(BidsStoreTest, NoBidLeavesTheRecordsAlone) {
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SetBid("ACME", {0.03, 0.03}, 3);
  LoadBidderBids("999", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[1], 0.03);
  EXPECT_DOUBLE_EQ(IssueHdr.NTIC, 0.03);
  EXPECT_FALSE(BidderHasBids("999", dm));
  std::vector<std::string> a, b, c, d, e, f;
  int32_t last = 7;
  ListBids(dm, a, b, c, d, e, f, last);
  EXPECT_EQ(last, -1);
  EXPECT_TRUE(a.empty());
}

TEST_P(BidsStoreTest, QuotesInKeysAreOrdinaryCharacters) {
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SetBid("O'NEIL", {0.05}, 1);
  SaveBids("A'1", dm);
  SaveBids("A'1", dm);
  SetBid("O'NEIL", {0.0}, 0);
  LoadBidderBids("A'1", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[1], 0.05);
  EXPECT_EQ(StoredRows(folder().alias()).size(), 1u);
  // A quote cannot widen the filter to other bidders.
  SetBid("O'NEIL", {0.0}, 0);
  LoadBidderBids("x' or '1'='1", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[1], 0.0);
}

TEST_P(BidsStoreTest, ShorterMaturityTableKeepsTheExtraRows) {
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SetBid("ACME", {0.04, 0.05, 0.06}, 1);
  SaveBids("123", dm);
  SetBid("ACME", {0.07, 0.08}, 2);
  SaveBids("123", dm);
  const auto rows = StoredRows(folder().alias());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[2].coupon, 0.06);
  EXPECT_DOUBLE_EQ(rows[2].tic, 0.01);
  SetBid("ACME", {0.0, 0.0}, 0);
  LoadBidderBids("123", dm);
  EXPECT_DOUBLE_EQ(MtyTable.NCpnRt[3], 0.06);  // the row beyond SNumOfSeries is loaded too
}

TEST_P(BidsStoreTest, ListsOneLinePerBidderWithItsOwnAccruedInterestAndTarget) {
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SetBid("ACME", {0.05, 0.05}, 1);
  SaveBids("111", dm);
  SetBid("ACME", {0.06, 0.06}, 2);
  SaveBids("222", dm);
  // A row stored without accrued interest (saved by an older version), and
  // a bidder id padded with blanks as a fixed-width column returns it.
  folder().Insert("Bids", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"ABidderID", "333"},
                           {"ISeriesNum", 1}, {"ABidderName", "Old"}, {"NTIC", 0.03}, {"NTotPrin", 5.0},
                           {"NTotInt", 1.0}, {"NTotPremDisc", 0.0}, {"NCredEnh", 0.0}});
  folder().Insert("Bids", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"ABidderID", "333 "},
                           {"ISeriesNum", 2}, {"ABidderName", "Old"}, {"NTIC", 0.03}, {"NTotPrin", 5.0},
                           {"NTotInt", 1.0}, {"NTotPremDisc", 0.0}, {"NCredEnh", 0.0}});

  SetBid("ACME", {0.0, 0.0}, 0);
  IssueHdr.SCredEnhRule = 1;
  IssueHdr.NTotAccrInt = 42.0;  // the issue's own, as LoadBond left it
  std::vector<std::string> bidder, tic, totInt, totPrin, accr, dsv, target;
  int32_t last = 0;
  ListBids(dm, bidder, tic, totInt, totPrin, accr, dsv, last, &target);
  ASSERT_EQ(last, 2);
  EXPECT_EQ(bidder, (std::vector<std::string>{"111: Bidder 1", "222: Bidder 2", "333: Old"}));
  EXPECT_EQ(tic, (std::vector<std::string>{"   1.0000000", "   2.0000000", "   3.0000000"}));
  EXPECT_EQ(totInt, (std::vector<std::string>{"50,000.00", "100,000.00", "1.00"}));
  EXPECT_EQ(totPrin, (std::vector<std::string>{"1,000,000.00", "1,000,000.00", "5.00"}));
  EXPECT_EQ(dsv, (std::vector<std::string>{"1,050,000.00", "1,100,000.00", "6.00"}));
  // Saved bids carry their own accrued interest; the old row shows the issue's.
  EXPECT_EQ(accr, (std::vector<std::string>{"100.00", "200.00", "42.00"}));
  // Target = principal + premium + accrued - lump sum (rule 1):
  // 1,000,000 + 1,000 + 100 - 10 and 1,000,000 + 2,000 + 200 - 20; 5 + 42.
  EXPECT_EQ(target, (std::vector<std::string>{"1,001,090.0000000", "1,002,180.0000000", "  47.0000000"}));
  EXPECT_DOUBLE_EQ(IssueHdr.NTotAccrInt, 42.0);
  EXPECT_EQ(IssueHdr.ABidName.str(), "Old");  // the last listed bid's values stay
  EXPECT_FALSE(dm.Bids.Filtered());
}

// Before, each row was posted by itself: a failure part-way left a bid that
// mixed new and old coupons.
TEST_P(BidsStoreTest, FailedSaveLeavesThePreviousBidWhole) {
  TWebDataModule1 dm;
  dm.ADOConnection.SetSessionDecorator(platform::ado::FailNthStatement(0));
  OpenWebData(folder().alias(), dm);
  auto& faults = dynamic_cast<FaultSession&>(dm.ADOConnection.session());
  SetBid("ACME", {0.04, 0.045, 0.05}, 1);
  SaveBids("123", dm);
  const auto before = StoredRows(folder().alias());

  // Fail each statement of a second save in turn, until a save gets through.
  int failures = 0;
  for (int k = 1; k < 200; ++k) {
    SetBid("ACME", {0.06, 0.065, 0.07}, 2);
    faults.FailAt(k);
    try {
      SaveBids("123", dm);
    } catch (const EDatabaseError&) {
      ++failures;
      faults.FailAt(0);
      EXPECT_EQ(StoredRows(folder().alias()), before) << "statement " << k << " failed";
      EXPECT_FALSE(dm.ADOConnection.InTransaction());
      EXPECT_FALSE(dm.Bids.Filtered());
      continue;
    }
    break;
  }
  faults.FailAt(0);
  EXPECT_GT(failures, 3);
  const auto after = StoredRows(folder().alias());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_DOUBLE_EQ(after[0].coupon, 0.06);
  EXPECT_DOUBLE_EQ(after[2].coupon, 0.07);
}

TEST_P(BidsStoreTest, TwoBiddersSavingAtOnceKeepTheirOwnBids) {
  const std::string alias = folder().alias();
  constexpr int kSaves = 15;
  auto bidder = [&](const std::string& id, double base) {
    TWebDataModule1 dm;
    OpenWebData(alias, dm);
    for (int s = 1; s <= kSaves; ++s) {
      SetBid("ACME", {base + s * 0.0001, base + s * 0.0002, base + s * 0.0003, base + s * 0.0004}, s);
      SaveBids(id, dm);
    }
  };
  std::thread a([&] { EXPECT_NO_THROW(bidder("AAA", 0.03)); });
  std::thread b([&] { EXPECT_NO_THROW(bidder("BBB", 0.05)); });
  a.join();
  b.join();
  const auto rows = StoredRows(alias);
  ASSERT_EQ(rows.size(), 8u);
  for (const StoredRow& r : rows) {
    const double base = r.bidder == "AAA" ? 0.03 : 0.05;
    // Each bidder's last save: coupon base + 15 x 0.0001 x series.
    EXPECT_NEAR(r.coupon, base + kSaves * 0.0001 * r.series, 1e-12) << r.bidder << " " << r.series;
    EXPECT_DOUBLE_EQ(r.tic, 0.01 * kSaves);
  }
}

// Before, two saves of one bidder at once (a double click) both inserted
// every row on PostgreSQL: 37 to 58 rows for 20 maturities, and later saves
// edited only the first row of each key.
TEST_P(BidsStoreTest, SavesOfOneBidderAtOnceEndWithOneWholeBid) {
  const std::string alias = folder().alias();
  constexpr int kThreads = 5;
  constexpr int kSeries = 20;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> savers;
    for (int t = 1; t <= kThreads; ++t) {
      savers.emplace_back([&, t] {
        TWebDataModule1 dm;
        OpenWebData(alias, dm);
        // Each submission's coupons and bid-level values carry its tag.
        const double tag = round * 10 + t;
        std::vector<double> coupons;
        for (int n = 1; n <= kSeries; ++n) coupons.push_back(0.01 + tag * 0.0001 + n * 0.000001);
        SetBid("ACME", coupons, tag);
        EXPECT_NO_THROW(SaveBids("DBL", dm));
      });
    }
    for (std::thread& t : savers) t.join();
    const auto rows = StoredRows(alias);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSeries)) << "round " << round;
    std::vector<int> seen(kSeries + 1, 0);
    for (const StoredRow& r : rows) {
      ASSERT_GE(r.series, 1);
      ASSERT_LE(r.series, kSeries);
      ++seen[r.series];
      // Every row from the submission whose TIC the first row holds.
      const double tag = rows[0].tic / 0.01;
      EXPECT_NEAR(r.tic, rows[0].tic, 1e-12);
      EXPECT_NEAR(r.coupon, 0.01 + tag * 0.0001 + r.series * 0.000001, 1e-9) << r.series;
      EXPECT_NEAR(r.premium, 1000.0 * tag, 1e-6);
    }
    for (int n = 1; n <= kSeries; ++n) EXPECT_EQ(seen[n], 1) << "series " << n;
  }
}

// A database made before the unique key may hold a key twice; it still
// opens and saves, and the upgrade keeps the newest row of each key.
TEST_P(BidsStoreTest, UpgradeRemovesRepeatedBidRowsAndAddsTheKeys) {
  auto& conn = folder().conn();
  for (const char* index : {"ux_Bids_1", "ux_Rpthead_1", "ux_Rptdtl_1"}) {
    conn.Execute(std::string("DROP INDEX \"") + index + "\"");
  }
  auto row = [&](const char* bidder, int series, double coupon, platform::ado::Date entered) {
    folder().Insert("Bids", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"ABidderID", bidder},
                             {"ISeriesNum", series}, {"NCpnRt", coupon}, {"DDtEntered", entered}});
  };
  const platform::ado::Date day1{2006, 3, 1}, day2{2006, 3, 2};
  row("AAA", 1, 0.041, day1);  // first of the day: the row later saves edited
  row("AAA", 1, 0.031, day1);
  row("AAA", 2, 0.032, day1);
  row("AAA", 2, 0.042, day2);  // a later day wins
  row("BBB", 1, 0.050, day1);
  folder().Insert("Rpthead", {{"AUser", "100"}, {"ARptNum", "04"}});
  folder().Insert("Rpthead", {{"AUser", "100"}, {"ARptNum", "04"}});
  folder().Insert("Rptdtl", {{"AUser", "100"}, {"ARptNum", "04"}, {"IRptLineNum", 1}});
  folder().Insert("Rptdtl", {{"AUser", "200"}, {"ARptNum", "04"}, {"IRptLineNum", 1}});
  folder().Insert("Rptdtl", {{"AUser", "200"}, {"ARptNum", "04"}, {"IRptLineNum", 1}});
  folder().Insert("Rpthead", {{"AUser", "300"}, {"ARptNum", "04"}});
  folder().Insert("Rptdtl", {{"AUser", "300"}, {"ARptNum", "04"}, {"IRptLineNum", 1}});

  // Opening and saving work before the upgrade; a save updates every copy.
  {
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    SetBid("ACME", {0.06}, 1);
    SaveBids("BBB", dm);
  }

  const TKeyUpgradeResult r = UpgradeWebDataKeys(conn);
  EXPECT_EQ(r.bidRowsRemoved, 2);
  EXPECT_EQ(r.reportRowsRemoved, 5);  // runs 100 and 200; run 300 stays
  EXPECT_EQ(r.keysEnsured, 3);
  const auto rows = StoredRows(folder().alias());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].bidder, "AAA");
  EXPECT_DOUBLE_EQ(rows[0].coupon, 0.041);
  EXPECT_DOUBLE_EQ(rows[1].coupon, 0.042);
  EXPECT_DOUBLE_EQ(rows[2].coupon, 0.06);
  EXPECT_THROW(row("AAA", 1, 0.05, day2), EDatabaseError);

  // Once more: nothing to do.
  const TKeyUpgradeResult again = UpgradeWebDataKeys(conn);
  EXPECT_EQ(again.bidRowsRemoved, 0);
  EXPECT_EQ(again.reportRowsRemoved, 0);
  EXPECT_EQ(StoredRows(folder().alias()).size(), 3u);
}

// A database made before the maturity index had one over lower(AIssuerCd),
// SDatedYr, lower(ABondId), ISeriesNum, which the engines chose for an
// issue's maturities and then sorted them. The upgrade puts today's index
// in its place; on SQLite the maturities of an issue then come in the key
// order without a sort.
TEST_P(BidsStoreTest, UpgradeReplacesTheMaturityIndexThatNeededASort) {
  auto& conn = folder().conn();
  conn.Execute("DROP INDEX \"ix_MATURITY_issue\"");
  conn.Execute(
      "CREATE INDEX \"ix_MATURITY_1\" ON \"MATURITY\" (lower(\"AIssuerCd\"), \"SDatedYr\", lower(\"ABondId\"), "
      "\"ISeriesNum\", \"orvel_row\")");
  auto indexes = [&] {
    std::vector<platform::ado::Row> rows;
    conn.session().Run(folder().engine() == orvel_test::DbEngine::kSQLite
                           ? "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'MATURITY' "
                             "AND name LIKE 'ix%' ORDER BY name"
                           : "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() "
                             "AND tablename = 'MATURITY' AND indexname LIKE 'ix%' ORDER BY indexname",
                       {}, &rows);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r[0].AsString());
    return names;
  };
  ASSERT_EQ(indexes(), (std::vector<std::string>{"ix_MATURITY_1", "ix_MATURITY_2", "ix_MATURITY_key"}));

  const TKeyUpgradeResult r = UpgradeWebDataKeys(conn);
  EXPECT_GT(r.indexesEnsured, 0);
  EXPECT_EQ(indexes(), (std::vector<std::string>{"ix_MATURITY_2", "ix_MATURITY_issue", "ix_MATURITY_key"}));
  EXPECT_EQ(UpgradeWebDataKeys(conn).indexesEnsured, r.indexesEnsured);
  EXPECT_EQ(indexes(), (std::vector<std::string>{"ix_MATURITY_2", "ix_MATURITY_issue", "ix_MATURITY_key"}));

  if (folder().engine() == orvel_test::DbEngine::kSQLite) {
    // The statement the maturity loader and the issue pages run.
    std::vector<platform::ado::Row> plan;
    conn.session().Run(
        "EXPLAIN QUERY PLAN SELECT * FROM \"MATURITY\" WHERE lower(\"AIssuerCd\") = lower($1) AND \"SDatedYr\" = $2 "
        "AND lower(\"ABondId\") = lower($3) AND \"ISeriesNum\" >= $4 AND \"ISeriesNum\" <= $5 ORDER BY "
        "\"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ISeriesNum\", \"orvel_row\"",
        {platform::ado::Value("acme"), platform::ado::Value(2005), platform::ado::Value("a"), platform::ado::Value(1),
         platform::ado::Value(181)},
        &plan);
    std::string text;
    for (const auto& step : plan) text += step.back().AsString() + "\n";
    EXPECT_NE(text.find("ix_MATURITY_issue"), std::string::npos) << text;
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
  }
}

// Before, PostgreSQL refused a request value that is not UTF-8 and the page
// failed with the engine's error; SQLite simply found nothing.
TEST_P(BidsStoreTest, TextThatIsNotUtf8MatchesNothing) {
  SetBid("ACME", {0.04}, 1);
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  SaveBids("123", dm);
  for (const std::string bad : {std::string("\xFF"), std::string("\xFF\xFE"), std::string("A\0B", 3),
                                std::string("\xC0\xAF"), std::string("\xED\xA0\x80")}) {
    UserSettings.UserStrId = bad;
    EXPECT_FALSE(LoadUserSettings(dm));
    ResetWorkingRecords();
    IssueHdr.AIssuerCd = bad;
    IssueHdr.SDatedYr = 2005;
    IssueHdr.ABondId = "A";
    EXPECT_FALSE(LoadBond(dm));
    EXPECT_FALSE(BidderHasBids(bad, dm));
  }
  EXPECT_TRUE(platform::ado::IsCleanUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_EQ(platform::ado::TextForStrictEngine("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

INSTANTIATE_TEST_SUITE_P(Engines, BidsStoreTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
