// Report pages kept for the next visitors: the same bytes while the
// database takes no commit, the new figures as soon as it takes one
// (made by any connection), the Secure Mode gate before any kept page, and
// only normal answers kept.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/login_token.h"
#include "core/page_helpers.h"
#include "pages/bond_stats.h"
#include "pages/kept_pages.h"
#include "pages/production.h"
#include "platform/ado/connection.h"
#include "platform/ado/connection_pool.h"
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

// Connections a page call takes from the pool: one for a page served from
// the kept pages (the stamp), two for one made from the data.
int Takes(const std::function<std::string()>& call, std::string* body) {
  platform::ado::ConnectionPool& pool = platform::ado::ConnectionPool::Shared();
  const platform::ado::PoolStats before = pool.stats();
  *body = call();
  const platform::ado::PoolStats after = pool.stats();
  return static_cast<int>((after.opened + after.reused) - (before.opened + before.reused));
}
constexpr int kServedKept = 1;
constexpr int kMade = 2;

Request SpelledRequest(const std::string& issuer, const std::string& year, const std::string& bond) {
  Request r;
  r.AddQuery("AIssuerCd", issuer);
  r.AddQuery("SDatedYr", year);
  r.AddQuery("ABondId", bond);
  r.AddCookie("DBAlias", "TestDb");
  return r;
}

// Spellings of one issue's key that the look-up resolves to that issue are
// one kept page: the page made from any of them is the same, and once kept
// every spelling is served it.
TEST_P(KeptPagesTest, SpellingsOfOneIssueShareOneKeptPage) {
  struct Spelled {
    const char* issuer;
    const char* year;
    const char* bond;
  };
  const Spelled kSpellings[] = {
      {"acme", "2005", "A"}, {"Acme", "02005", "a"}, {"ACME", "+2005", "A"}, {"aCmE", "0002005", "a"}};
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.name);
    const std::string issuer = c.issuer;
    ForgetKeptPages();
    const std::string stored = c.page(SpelledRequest(issuer, "2005", "A"));
    ASSERT_EQ(stored.find("Not Found"), std::string::npos) << stored.substr(0, 400);
    // Made from each spelling, with nothing kept: the page writes the issue
    // as stored, never the spelling it was asked by.
    std::vector<Request> requests;
    for (const Spelled& sp : kSpellings) {
      std::string spelled_issuer = sp.issuer;
      if (issuer != "ACME") {
        // The same mix of letter case over the other issuer's code.
        for (std::size_t i = 0; i < spelled_issuer.size() && i < issuer.size(); ++i) {
          const bool lower = spelled_issuer[i] >= 'a' && spelled_issuer[i] <= 'z';
          spelled_issuer[i] = lower ? static_cast<char>(issuer[i] - 'A' + 'a') : issuer[i];
        }
      }
      requests.push_back(SpelledRequest(spelled_issuer, sp.year, sp.bond));
    }
    for (const Request& r : requests) {
      SCOPED_TRACE(r.QueryString("AIssuerCd") + "-" + r.QueryString("SDatedYr") + "-" + r.QueryString("ABondId"));
      ForgetKeptPages();
      EXPECT_EQ(c.page(r), stored);
    }
    // Kept once: every spelling is served the kept page, which stays one.
    // (PostgreSQL's stamp moves with any commit on the server, which may
    // make the page again meanwhile; it is still the one page.)
    const bool quiet = GetParam() == orvel_test::DbEngine::kSQLite;
    ForgetKeptPages();
    std::string body;
    EXPECT_EQ(Takes([&] { return c.page(SpelledRequest(issuer, "2005", "A")); }, &body), kMade);
    for (const Request& r : requests) {
      SCOPED_TRACE(r.QueryString("AIssuerCd") + "-" + r.QueryString("SDatedYr") + "-" + r.QueryString("ABondId"));
      const int takes = Takes([&] { return c.page(r); }, &body);
      if (quiet) EXPECT_EQ(takes, kServedKept);
      EXPECT_EQ(body, stored);
    }
    EXPECT_EQ(KeptPagesNow().pages, 1u);
    // Another year is another issue (here none).
    EXPECT_NE(c.page(SpelledRequest(issuer, "2006", "A")).find("Bond Issue Not Found"), std::string::npos);
    EXPECT_EQ(KeptPagesNow().pages, 1u);
  }
}

// What a spelling finds follows the data: once the issue's code is stored
// in another letter case, the page writes it so whatever spelling asked,
// and stays one page.
TEST_P(KeptPagesTest, ASpellingLeadsToTheIssueItFindsNow) {
  const std::string before = Production(SpelledRequest("acme", "2005", "A"));
  EXPECT_NE(before.find("(ACME-2005-A)"), std::string::npos) << before.substr(0, 600);
  folder().conn().Execute("UPDATE \"bondmstr\" SET \"AIssuerCd\" = 'Acme' WHERE \"AIssuerCd\" = 'ACME'");
  const std::string after = Production(SpelledRequest("acme", "2005", "A"));
  EXPECT_NE(after.find("(Acme-2005-A)"), std::string::npos) << after.substr(0, 600);
  EXPECT_EQ(Production(SpelledRequest("ACME", "2005", "a")), after);
  EXPECT_EQ(Production(SpelledRequest("acme", "2005", "A")), after);
  EXPECT_EQ(KeptPagesNow().pages, 1u);
}

// A commit to one SQLite database keeps the pages of another: they are
// still served from the kept pages, while the changed database's pages
// show its new data at once.
TEST_P(KeptPagesTest, CommitToOneDatabaseKeepsAnotherDatabasesPages) {
  if (GetParam() != orvel_test::DbEngine::kSQLite) {
    GTEST_SKIP() << "PostgreSQL's stamp follows every commit on the server";
  }
  // A second database in the same data folder, a copy of the first.
  const std::string second_file = folder().path() + "/Second.sqlite";
  folder().conn().Execute("VACUUM INTO '" + second_file + "'");
  folder().WriteFile("Second.UDL",
                     "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                     "Provider=SQLite;Data Source=Second.sqlite\r\n");
  platform::ado::Connection second;
  second.OpenSQLite(second_file);

  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.name);
    ForgetKeptPages();
    const Request first_db = IssueRequest(c.issuer);
    const Request second_db = IssueRequest(c.issuer, "Second");
    std::string first, other, body;
    EXPECT_EQ(Takes([&] { return c.page(first_db); }, &first), kMade);
    EXPECT_EQ(Takes([&] { return c.page(second_db); }, &other), kMade);
    ASSERT_EQ(other.find("Not Found"), std::string::npos) << other.substr(0, 400);

    // The first database takes a commit, and its page is made again from
    // the new data: the second's page stays kept.
    SetFirstPrincipal(folder(), 611111.0, c.issuer);
    EXPECT_EQ(Takes([&] { return c.page(first_db); }, &body), kMade);
    EXPECT_NE(body.find(c.changed), std::string::npos) << body;
    const std::string first_changed = body;
    EXPECT_EQ(Takes([&] { return c.page(second_db); }, &body), kServedKept);
    EXPECT_EQ(body, other);
    EXPECT_EQ(Takes([&] { return c.page(first_db); }, &body), kServedKept);

    // And the other way round.
    second.Execute(
        "UPDATE \"MATURITY\" SET \"NPrincipal\" = 611111 WHERE \"AIssuerCd\" = $1 AND \"ISeriesNum\" = 1",
        {platform::ado::Value(std::string(c.issuer))});
    EXPECT_EQ(Takes([&] { return c.page(second_db); }, &body), kMade);
    EXPECT_NE(body.find(c.changed), std::string::npos) << body;
    EXPECT_EQ(Takes([&] { return c.page(first_db); }, &body), kServedKept);
    EXPECT_EQ(body, first_changed);
    EXPECT_EQ(Takes([&] { return c.page(second_db); }, &body), kServedKept);

    SetFirstPrincipal(folder(), 500000.0, c.issuer);
    second.Execute(
        "UPDATE \"MATURITY\" SET \"NPrincipal\" = 500000 WHERE \"AIssuerCd\" = $1 AND \"ISeriesNum\" = 1",
        {platform::ado::Value(std::string(c.issuer))});
  }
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
