// Pages and their database connection: the bond list's OnStartPage and its
// page method work on one connection from the alias's pool, the pages after
// it reuse that connection, and a Data Link file changed on disk is followed
// by the next page without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pages/bond_list.h"
#include "platform/ado/connection_pool.h"
#include "tests/pages/page_harness.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::DbEngineTest;
using orvel_test::TestDataFolder;
using pages_test::CallPage;
using platform::ado::ConnectionPool;
using platform::ado::PoolStats;

void AddIssue(TestDataFolder& f, const std::string& issuer) {
  f.Insert("bondmstr", {{"AIssuerCd", issuer}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"NTotPrin", 1000.0}});
}

std::string BondListPage(const std::string& alias) {
  platform::asp::Request request;
  request.AddForm("PAGE", "-1");
  request.AddCookie("DBAlias", alias);
  platform::asp::Response response;
  CallPage<TBondList>(request, response, &TBondList::BondList);
  return response.body();
}

class PageConnectionTest : public DbEngineTest {};

// Before: the bond list opened two connections per request, one in
// OnStartPage and one in its page method.
TEST_P(PageConnectionTest, OneConnectionServesTheRequestAndTheNextOnes) {
  AddIssue(folder(), "ACME");
  ConnectionPool& pool = ConnectionPool::Shared();
  pool.Clear();
  const PoolStats before = pool.stats();
  const std::string page = BondListPage(folder().alias());
  EXPECT_NE(page.find("AIssuerCd=ACME&"), std::string::npos) << page;
  PoolStats after = pool.stats();
  EXPECT_EQ(after.opened - before.opened, 1);  // OnStartPage took it, BondList took it again
  EXPECT_EQ(after.reused - before.reused, 1);
  EXPECT_EQ(after.idle, 1u);

  for (int i = 0; i < 3; ++i) BondListPage(folder().alias());
  after = pool.stats();
  EXPECT_EQ(after.opened - before.opened, 1);
  EXPECT_EQ(after.reused - before.reused, 7);
  EXPECT_EQ(after.idle, 1u);
}

// The alias's Data Link file is pointed at another database while the site
// runs: the next page shows that database's issues. (The pool's own tests
// show the same on PostgreSQL.)
TEST(PageDataLinkTest, ChangedDataLinkFileTakesEffectWithoutARestart) {
  TestDataFolder first(DbEngine::kSQLite);
  AddIssue(first, "FIRST");
  std::string other_udl;
  {
    // Its own ORVELWEB_HOME is put back when it goes.
    TestDataFolder other(DbEngine::kSQLite, "Other");
    AddIssue(other, "SECOND");
    other_udl = other.udl_text();
    other.conn().Close();
    std::filesystem::copy_file(other.path() + "/Other.sqlite", first.path() + "/Other.sqlite");
  }
  EXPECT_NE(BondListPage(first.alias()).find("AIssuerCd=FIRST&"), std::string::npos);
  first.WriteFile(first.alias() + ".UDL", other_udl);
  const std::string page = BondListPage(first.alias());
  EXPECT_NE(page.find("AIssuerCd=SECOND&"), std::string::npos) << page;
  EXPECT_EQ(page.find("AIssuerCd=FIRST&"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, PageConnectionTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
