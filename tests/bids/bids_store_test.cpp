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
#include "core/working_state.h"
#include "platform/ado/fault_session.h"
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

INSTANTIATE_TEST_SUITE_P(Engines, BidsStoreTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
