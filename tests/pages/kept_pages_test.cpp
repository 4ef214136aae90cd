// Report pages kept for the next visitors: the same bytes while the
// database takes no commit, the new figures as soon as it takes one
// (made by any connection), the Secure Mode gate before any kept page, and
// only normal answers kept.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/login_token.h"
#include "core/page_helpers.h"
#include "pages/bond_stats.h"
#include "pages/kept_pages.h"
#include "pages/production.h"
#include "platform/ado/connection.h"
#include "platform/os/clock.h"
#include "tests/pages/issue_seed.h"
#include "tests/pages/page_harness.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::AllDbEngines;
using orvel_test::DbEngineName;
using orvel_test::DbEngineTest;
using pages_test::AcmePage;
using pages_test::CallPage;
using platform::asp::Request;
using platform::asp::Response;

Request IssueRequest(const std::string& issuer, const std::string& alias = "TestDb") {
  Request r;
  r.AddQuery("AIssuerCd", issuer);
  r.AddQuery("SDatedYr", "2005");
  r.AddQuery("ABondId", "A");
  r.AddCookie("DBAlias", alias);
  return r;
}

std::string Production(const Request& request) {
  Request r = request;
  Response response;
  CallPage<TProduction>(r, response, &TProduction::BondProductionReport);
  return response.body();
}

std::string Statistics(const Request& request) {
  Request r = request;
  Response response;
  CallPage<TBondStats>(r, response, &TBondStats::Statistics);
  return response.body();
}

using PageFn = std::string (*)(const Request&);
struct PageCase {
  const char* name;
  PageFn page;
  const char* issuer;
  const char* changed;  // what the page shows with a first principal of 611,111
};
// CITY-2005-A is an issue the statistics can be computed for: its bond
// years are 611,111 x 1 + 2,000,000 x 3 once the first principal changed.
const PageCase kPages[] = {{"production", &Production, "ACME", " 611,111.00<"},
                           {"statistics", &Statistics, "CITY", ">6,611,111.00<"}};

// Sets the principal of the issuer's first maturity over the folder's own
// connection, which is not one of the pages' pooled ones.
void SetFirstPrincipal(orvel_test::TestDataFolder& f, double principal, const std::string& issuer = "ACME") {
  f.conn().Execute(
      "UPDATE \"MATURITY\" SET \"NPrincipal\" = $1 WHERE \"AIssuerCd\" = $2 AND \"ISeriesNum\" = 1",
      {platform::ado::Value(principal), platform::ado::Value(issuer)});
}

fixture::Issue CityIssue() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 15};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 500000.0, 0.05),
                      fixture::Maturity({2008, 1, 1}, 2000000.0, 0.055)};
  return issue;
}

class KeptPagesTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    pages_test::SeedIssues(folder());
    pages_test::StoreIssue(folder(), CityIssue(), {"CITY", 2005, "A"});
    ForgetKeptPages();
  }
};

TEST_P(KeptPagesTest, KeptPageIsServedUntilTheDatabaseTakesACommit) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.name);
    const std::string first = c.page(IssueRequest(c.issuer));
    ASSERT_EQ(first.find("Not Found"), std::string::npos) << first.substr(0, 400);
    EXPECT_GE(KeptPagesNow().pages, 1u);
    EXPECT_EQ(c.page(IssueRequest(c.issuer)), first);

    // Another connection commits: the next request shows the new figures.
    SetFirstPrincipal(folder(), 611111.0, c.issuer);
    const std::string changed = c.page(IssueRequest(c.issuer));
    EXPECT_NE(changed, first);
    EXPECT_NE(changed.find(c.changed), std::string::npos) << changed;
    EXPECT_EQ(c.page(IssueRequest(c.issuer)), changed);

    // And back: the page is the one made from the data, not a kept older one.
    SetFirstPrincipal(folder(), 500000.0, c.issuer);
    EXPECT_EQ(c.page(IssueRequest(c.issuer)), first);
  }
  EXPECT_EQ(Production(IssueRequest("ACME")), AcmePage("TestDb"));
}

// The page, the alias and the key as sent all tell kept pages apart.
TEST_P(KeptPagesTest, EachPageAliasAndKeyHasItsOwn) {
  const std::string production = Production(IssueRequest("ACME"));
  const std::string statistics = Statistics(IssueRequest("CITY"));
  const std::string cityProduction = Production(IssueRequest("CITY"));
  EXPECT_NE(production, cityProduction);
  EXPECT_NE(cityProduction, statistics);
  EXPECT_EQ(Production(IssueRequest("ACME")), production);
  EXPECT_EQ(Statistics(IssueRequest("CITY")), statistics);
  EXPECT_EQ(Production(IssueRequest("CITY")), cityProduction);
  // The key is found ignoring case.
  const std::string lower = Production(IssueRequest("acme"));
  EXPECT_EQ(lower.find("Not Found"), std::string::npos);
  EXPECT_EQ(Production(IssueRequest("acme")), lower);
  EXPECT_EQ(Production(IssueRequest("ACME")), production);
}

TEST_P(KeptPagesTest, OnlyNormalAnswersAreKept) {
  const std::string missing = Production(IssueRequest("NOPE"));
  EXPECT_NE(missing.find("Bond Issue Not Found"), std::string::npos);
  EXPECT_NE(Statistics(IssueRequest("NOPE")).find("Bond Issue Not Found"), std::string::npos);
  EXPECT_EQ(KeptPagesNow().pages, 0u);
  // An issue added afterwards is shown at once.
  folder().Insert("bondmstr", {{"AIssuerCd", "NOPE"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"NTotPrin", 0.0}});
  EXPECT_EQ(Production(IssueRequest("NOPE")).find("Bond Issue Not Found"), std::string::npos);
}

// A kept page never passes the Secure Mode gate: in Secure Mode each request
// is checked for its login first, whatever is kept.
TEST_P(KeptPagesTest, SecureModeGateRunsBeforeAnyKeptPage) {
  const std::string open = Production(IssueRequest("ACME"));
  ASSERT_EQ(open, AcmePage("TestDb"));
  folder().WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  EXPECT_EQ(Production(IssueRequest("ACME")), InvalidLoginPage(MainPageUrl));
  EXPECT_EQ(Statistics(IssueRequest("CITY")), InvalidLoginPage(MainPageUrl));

  Request login = IssueRequest("ACME");
  login.AddCookie("UserEMail", "UserEMail=ann@acme.gov");
  login.AddCookie("IssuerCd", "IssuerCd=ACME");
  login.AddCookie(std::string(kLoginTokenCookie), MakeLoginToken(EnsureLoginSecret(), "ann@acme.gov", "ACME",
                                                                  platform::NowUtc() + std::chrono::hours(1)));
  EXPECT_EQ(Production(login), open);
  // A login of another issuer is refused the kept page too.
  Request other = IssueRequest("ACME");
  other.AddCookie("UserEMail", "UserEMail=boss@site.org");
  other.AddCookie("IssuerCd", "IssuerCd=MASTER");
  other.AddCookie(std::string(kLoginTokenCookie), MakeLoginToken(EnsureLoginSecret(), "boss@site.org", "MASTER",
                                                                  platform::NowUtc() + std::chrono::hours(1)));
  EXPECT_EQ(Production(other), InvalidLoginPage(MainPageUrl));
}

// Pages on many threads while commits go on: every answer is one of the
// pages the data had, and once the last commit is made every thread gets
// the page of the last data, never a kept older one.
TEST_P(KeptPagesTest, ConcurrentRequestsWhileCommitsGoOnEndOnTheLastData) {
  constexpr int kThreads = 6;
  constexpr int kCommits = 12;
  std::atomic<int> committed{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Until two pages asked for after the last commit.
      for (int after_last = 0; after_last < 2;) {
        const int before = committed.load();
        if (before == kCommits) ++after_last;
        const std::string body = Production(IssueRequest("ACME"));
        if (body.find("City of Acme") == std::string::npos) {
          failures[t] = "not a production page: " + body.substr(0, 300);
          return;
        }
        // The page shows a principal at least as new as the last commit
        // made before it was asked for.
        bool fresh = false;
        for (int k = before; k <= kCommits && !fresh; ++k) {
          fresh = body.find(std::to_string(700 + k) + ",000.00") != std::string::npos ||
                  (k == 0 && body.find("500,000.00") != std::string::npos);
        }
        if (!fresh) {
          failures[t] = "a page older than commit " + std::to_string(before);
          return;
        }
      }
    });
  }
  for (int k = 1; k <= kCommits; ++k) {
    SetFirstPrincipal(folder(), (700 + k) * 1000.0);
    committed.store(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
  EXPECT_NE(Production(IssueRequest("ACME")).find("712,000.00"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeptPagesTest, AllDbEngines(), DbEngineName);

}  // namespace
