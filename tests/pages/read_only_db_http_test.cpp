// A SQLite database whose folder cannot be written, after a clean stop (no
// -wal or -shm files), or whose disk is full: the pages that read are
// served from it; a bid and a report run answer their "cannot save" page
// and write nothing; stderr says why once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "tests/pages/stored_issue.h"
#include "platform/asp/log_output.h"
#include "tests/support/full_disk.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"
#include "tests/support/unwritable_database.h"

namespace {

using orvel_test::Browser;
using orvel_test::DbEngine;
using orvel_test::Form;
using orvel_test::FullDisk;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;
using orvel_test::UnwritableDatabase;

bool Has(const HttpAnswer& a, const std::string& text) { return a.body.find(text) != std::string::npos; }

const std::string kSettings =
    "[USERNAME]\nUSERNAME=Test County\n[LOGINTOKEN]\n"
    "SECRET=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n"
    "[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\nOPENLOOK=Y\nBONDSALEISSUER=RO\nBONDSALEDATEDYR=2005\n"
    "BONDSALESUFFIX=A\n";

// Issue RO-2005-A on sale, two maturities of 100,000, and bidder ABC.
void SeedSale(TestDataFolder& f) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  for (int y = 2006; y <= 2007; ++y) issue.maturities.emplace_back(TDateRec{y, 1, 1}, 100000.0, 0.04);
  pages_test::StoreIssue(f, issue, {"RO", 2005, "A"});
  f.Insert("UserData", {{"AUserStrId", "ABC"}, {"AShortStr1", "Secret1"}, {"AUserName", "Alpha"}});
}

// A bid at 5% on both maturities.
const Form kBid{{"COUPONRATE1", "5"}, {"COUPONRATE2", "5"}, {"TOTPREMDISC", "0.00"},
                {"CREDENH", "0.00"}, {"NUMROWS", "2"}, {"SUBMITBTN", "OK"}};

// The rows of `table` in the database file at `path`, read through the
// database layer (which opens it read-only as the pages do).
int64_t RowCount(const std::string& path, const std::string& table) {
  platform::ado::Connection conn;
  conn.OpenSQLite(path);
  std::vector<platform::ado::Row> rows;
  conn.session().Run("SELECT count(*) FROM \"" + table + "\"", {}, &rows);
  return rows.at(0).at(0).AsInt();
}

// Before: every page that opened the database answered 500 "unable to open
// database file", since a WAL database needs its -shm file beside it.
TEST(ReadOnlyDatabaseHttpTest, ReadPagesServedAndSavesRefusedWithNothingWritten) {
  ServedSite site(DbEngine::kSQLite, SeedSale, kSettings, "TestDb", 2);
  ASSERT_TRUE(site.bound());
  // Error lines go out through the host's queue: what came before is out,
  // and what the requests below bring is out before it is read.
  platform::asp::FlushStderr(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  std::string said;
  {
    UnwritableDatabase ro(site.folder());

    const HttpAnswer list = site.Post("/BondList.asp", "PAGE=-1");
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_TRUE(Has(list, "AIssuerCd=RO&")) << list.body;
    for (const char* page : {"/BondStats.asp", "/Production.asp"}) {
      SCOPED_TRACE(page);
      const HttpAnswer a = site.Get(std::string(page) + "?AIssuerCd=RO&SDatedYr=2005&ABondId=A");
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_TRUE(Has(a, "200,000.00")) << a.body;
    }

    Browser bidder(site);
    const HttpAnswer login =
        bidder.Post("/TicBids2.asp", Form{{"SUBMITBTN", "Submit"}, {"UID", "ABC"}, {"PWD", "Secret1"}});
    ASSERT_TRUE(Has(login, "TicBids3.asp")) << login.body;
    const HttpAnswer bid = bidder.Post("/TicBids4.asp", kBid);
    EXPECT_TRUE(Has(bid, "The database cannot be written at the moment, so nothing can be saved.")) << bid.body;
    EXPECT_TRUE(Has(bid, "Your bid was not saved.")) << bid.body;

    const HttpAnswer run = site.Post("/CombDsv.asp",
                                     "FiscYr=7&BDateD=1&BDateM=1&BDateY=2005&EDateD=31&EDateM=12&EDateY=2009&"
                                     "OrgName=County+of+Test&DSVDate=C");
    EXPECT_TRUE(Has(run, "nothing can be saved.")) << run.body;
    EXPECT_TRUE(Has(run, "The report was not made.")) << run.body;

    // The pages' own line; the look below, from the test's copy of the
    // database layer, says it again.
    EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RowCount(ro.path(), "Bids"), 0);
    EXPECT_EQ(RowCount(ro.path(), "Rpthead"), 0);
    EXPECT_EQ(RowCount(ro.path(), "Rptdtl"), 0);
  }
  const std::string why = "is open read-only: its folder cannot be written";
  const std::size_t first = said.find(why);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(why, first + 1), std::string::npos) << said;
  // Once the folder takes the files again, saves go through.
  Browser bidder(site);
  bidder.Post("/TicBids2.asp", Form{{"SUBMITBTN", "Submit"}, {"UID", "ABC"}, {"PWD", "Secret1"}});
  const HttpAnswer bid = bidder.Post("/TicBids4.asp", kBid);
  EXPECT_TRUE(Has(bid, "True Interest Cost (TIC):")) << bid.body;
}

// Before: a bid and a report run on a full disk answered HTTP 500 with
// SQLite's "database or disk is full".
TEST(FullDiskHttpTest, ReadPagesServedAndSavesRefusedUntilThereIsRoom) {
  FullDisk disk;
  ServedSite site(DbEngine::kSQLite, SeedSale, kSettings, "TestDb", 2);
  ASSERT_TRUE(site.bound());
  Browser bidder(site);
  const HttpAnswer login =
      bidder.Post("/TicBids2.asp", Form{{"SUBMITBTN", "Submit"}, {"UID", "ABC"}, {"PWD", "Secret1"}});
  ASSERT_TRUE(Has(login, "TicBids3.asp")) << login.body;

  platform::asp::FlushStderr(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  disk.Fill();
  const HttpAnswer list = site.Post("/BondList.asp", "PAGE=-1");
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(Has(list, "AIssuerCd=RO&")) << list.body;
  const HttpAnswer stats = site.Get("/BondStats.asp?AIssuerCd=RO&SDatedYr=2005&ABondId=A");
  EXPECT_EQ(stats.status, 200) << stats.body;
  EXPECT_TRUE(Has(stats, "200,000.00")) << stats.body;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const HttpAnswer bid = bidder.Post("/TicBids4.asp", kBid);
    EXPECT_EQ(bid.status, 200) << bid.body;
    EXPECT_TRUE(Has(bid, "The database cannot be written at the moment, so nothing can be saved.")) << bid.body;
    EXPECT_TRUE(Has(bid, "Your bid was not saved.")) << bid.body;
  }
  const HttpAnswer run = site.Post("/CombDsv.asp",
                                   "FiscYr=7&BDateD=1&BDateM=1&BDateY=2005&EDateD=31&EDateM=12&EDateY=2009&"
                                   "OrgName=County+of+Test&DSVDate=C");
  EXPECT_TRUE(Has(run, "nothing can be saved.")) << run.body;
  EXPECT_TRUE(Has(run, "The report was not made.")) << run.body;
  disk.Free();
  EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string why = "cannot be written: its disk is full";
  const std::size_t first = said.find(why);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(why, first + 1), std::string::npos) << said;
  const std::string path = site.folder().path() + "/TestDb.sqlite";
  EXPECT_EQ(RowCount(path, "Bids"), 0);
  EXPECT_EQ(RowCount(path, "Rpthead"), 0);
  EXPECT_EQ(RowCount(path, "Rptdtl"), 0);

  // With room again, the bid goes through.
  const HttpAnswer bid = bidder.Post("/TicBids4.asp", kBid);
  EXPECT_TRUE(Has(bid, "True Interest Cost (TIC):")) << bid.body;
  EXPECT_GT(RowCount(path, "Bids"), 0);
}

}  // namespace
