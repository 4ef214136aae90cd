// The site's own host pages served by the real HTTP host on a free loopback
// port, with the real component library registered into the data folder's
// registry: the production report, the main page in both modes, the
// database choice, and parallel requests for different issues.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/login_token.h"
#include "platform/os/clock.h"
#include "tests/pages/issue_seed.h"
#include "tests/support/aged_file.h"
#include "platform/asp/log_output.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"
#include "tests/support/unwritable_settings.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::ServedSite;
using orvel_test::HttpAnswer;
using orvel_test::HttpGet;
using orvel_test::HttpPost;

class HttpPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedSite(DbEngine::kSQLite, pages_test::SeedIssues, "", "TestDb", 4);
    ASSERT_TRUE(site_->bound());
    port_ = site_->port();
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override { site_->folder().WriteFile("Tavrin.ini", "[USERNAME]\nUSERNAME=Test County\n"); }

  static inline ServedSite* site_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(HttpPagesTest, ProductionReportOverHttp) {
  const HttpAnswer a = HttpGet(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A", "DBAlias=TestDb");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << a.body;

  // A dated year that is no number: the bad request page, HTTP 400.
  const HttpAnswer bad = HttpGet(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=20x5&ABondId=A", "DBAlias=TestDb");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("The value '20x5' of the field SDatedYr cannot be used."), std::string::npos) << bad.body;
  EXPECT_EQ(bad.body.find("City of Acme"), std::string::npos);
}

TEST_F(HttpPagesTest, SecureModeOverHttp) {
  site_->folder().WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  const HttpAnswer issue = HttpGet(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A",
                               "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME");
  EXPECT_EQ(issue.status, 200);
  EXPECT_NE(issue.body.find("Invalid User ID/Password"), std::string::npos);
  EXPECT_EQ(issue.body.find("City of Acme"), std::string::npos);

  // The same cookies with the token the bond list's login writes beside
  // them, sent back the way the host encoded them.
  const std::string token =
      MakeLoginToken(EnsureLoginSecret(), "ann@acme.gov", "ACME", platform::NowUtc() + std::chrono::hours(1));
  // The component library keeps its own record of its writes: to its pages
  // the secret just stored is another writer's, taken once left alone.
  orvel_test::AgeFile(site_->folder().path() + "/Tavrin.ini");
  const HttpAnswer signed_in =
      HttpGet(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A",
              "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME; LoginToken=" + token);
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_NE(signed_in.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << signed_in.body;
  const HttpAnswer other = HttpGet(port_, "/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B",
                                   "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME; "
                                   "LoginToken=" + token);
  EXPECT_NE(other.body.find("Invalid User ID/Password"), std::string::npos);

  const HttpAnswer main = HttpGet(port_, "/OrvelWebSQL.asp");
  EXPECT_EQ(main.status, 200);
  EXPECT_NE(main.body.find("<form action=\"secure.asp\" method=\"post\">"), std::string::npos);
  EXPECT_NE(main.body.find("<!--"), std::string::npos);
}

TEST_F(HttpPagesTest, MainPageAndDatabaseChoiceOverHttp) {
  const HttpAnswer main = HttpGet(port_, "/OrvelWebSQL.asp");
  EXPECT_EQ(main.status, 200);
  EXPECT_NE(main.body.find("<H1 ALIGN=CENTER>Test County</H1>"), std::string::npos) << main.body;
  EXPECT_NE(main.body.find("<OPTION VALUE=\"TestDb\">TestDb</OPTION>"), std::string::npos);
  EXPECT_NE(main.body.find("<form action=\"BondList.asp\" method=\"post\">"), std::string::npos);
  EXPECT_EQ(main.body.find("<!--"), std::string::npos);
  EXPECT_NE(main.head.find("DBChanged=False"), std::string::npos) << main.head;

  site_->folder().WriteFile("Other Db.UDL", "Provider=SQLite;Data Source=other.db\n");
  const HttpAnswer chosen = HttpPost(port_, "/DBSelect.asp", "DBAlias=Other+Db");
  EXPECT_EQ(chosen.status, 302);
  EXPECT_NE(chosen.head.find("./OrvelWebSQL.asp"), std::string::npos) << chosen.head;
  EXPECT_NE(chosen.head.find("DBAlias=Other%20Db"), std::string::npos) << chosen.head;
  EXPECT_NE(chosen.head.find("DBChanged=True"), std::string::npos) << chosen.head;

  // An alias without its Data Link file is refused on the database page:
  // HTTP 400 naming it, and no cookie, so the previous choice stays.
  const HttpAnswer unknown = HttpPost(port_, "/DBSelect.asp", "DBAlias=No%3CSuch", "DBAlias=TestDb");
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_NE(unknown.body.find("The value 'No&lt;Such' of the field DBAlias cannot be used."), std::string::npos)
      << unknown.body;
  EXPECT_NE(unknown.body.find("no such Data Link file in the data folder"), std::string::npos) << unknown.body;
  EXPECT_NE(unknown.body.find("<A HREF=\"./OrvelWebSQL.asp\">"), std::string::npos) << unknown.body;
  EXPECT_EQ(unknown.head.find("Set-Cookie"), std::string::npos) << unknown.head;
  EXPECT_EQ(unknown.body.find("Choose a Database"), std::string::npos) << unknown.body;
  const HttpAnswer after = HttpGet(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A", "DBAlias=TestDb");
  EXPECT_EQ(after.status, 200);

  const HttpAnswer range = HttpGet(port_, "/MtyRange.asp?AIssuerCd=A%26B&SDatedYr=2005&ABondId=x");
  EXPECT_NE(range.body.find("MtyDebtSvc.asp?AIssuerCd=A%26B&SDatedYr=2005&ABondId=x\""), std::string::npos)
      << range.body;
}

TEST_F(HttpPagesTest, ConcurrentRequestsForDifferentIssuesEachGetTheirOwn) {
  const std::string acme = pages_test::AcmePage("TestDb");
  const std::string town = pages_test::TownPage("TestDb");
  constexpr int kClients = 6;
  constexpr int kRounds = 10;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRounds; ++i) {
        const bool isAcme = (c + i) % 2 == 0;
        const HttpAnswer a = HttpGet(port_,
                                     isAcme ? "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A"
                                            : "/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B",
                                     "DBAlias=TestDb");
        if (a.status != 200 || a.body.find(isAcme ? acme : town) == std::string::npos) {
          failures[c] = "client " + std::to_string(c) + " round " + std::to_string(i) + ": " + a.body.substr(0, 300);
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
}

// Before: with the data folder read-only (or the disk full) and the date
// stamp of another day in the settings file, the main page, the bond list
// and the offer page answered HTTP 500 "Unable to write to .../Tavrin.ini",
// with a stderr line per request. The stamp is bookkeeping: the pages are
// served, and the failure is reported once.
TEST(HttpStampTest, PagesServedWhenTheDateStampCannotBeWritten) {
  ServedSite site(pages_test::SeedIssues);
  ASSERT_TRUE(site.bound());
  const std::string text = "[USERNAME]\nUSERNAME=Stamp County\n[LASTTRANDATE]\nLASTTRANDATE=20000101\n";
  orvel_test::UnwritableSettings unwritable(site.folder().path() + "/Tavrin.ini", text);
  // Error lines go out through the host's queue: what came before is out,
  // and what the requests below bring is out before it is read.
  platform::asp::FlushStderr(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    const HttpAnswer main = HttpGet(site.port(), "/OrvelWebSQL.asp", "DBAlias=TestDb");
    EXPECT_EQ(main.status, 200) << main.body;
    EXPECT_NE(main.body.find("Stamp County"), std::string::npos) << main.body;
    const HttpAnswer list = HttpPost(site.port(), "/BondList.asp", "PAGE=-1", "DBAlias=TestDb");
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find("<H2 ALIGN=CENTER>Stamp County</H2>"), std::string::npos) << list.body;
    const HttpAnswer offer = HttpGet(site.port(), "/ticbids1.asp", "DBAlias=TestDb");
    EXPECT_EQ(offer.status, 200) << offer.body;
  }
  EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("Unable to write to " + site.folder().path() + "/Tavrin.ini"), std::string::npos) << err;
}

}  // namespace

namespace {

// A page whose read the database holds past the statement timeout (here a
// lock that another connection keeps on the bond table) answers what the
// host answers when it is over capacity: 503 "too busy; try again", not an
// error page; once the lock is gone the same alias serves again.
TEST(HttpBusyDatabaseTest, ReadPastTheStatementTimeoutAnswers503TryAgain) {
  if (!orvel_test::TestPgConnInfo()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  ServedSite site(DbEngine::kPostgreSQL, pages_test::SeedIssues, "[USERNAME]\nUSERNAME=Test County\n");
  ASSERT_TRUE(site.bound());
  std::string udl = site.folder().udl_text();
  while (!udl.empty() && (udl.back() == '\n' || udl.back() == '\r')) udl.pop_back();
  site.folder().WriteFile("SlowDb.UDL", udl + ";statement_timeout=300\r\n");

  platform::ado::Connection& holder = site.folder().conn();
  holder.Begin();
  holder.Execute("LOCK TABLE bondmstr IN ACCESS EXCLUSIVE MODE");
  const HttpAnswer busy = site.Post("/BondList.asp", "PAGE=-1", "DBAlias=SlowDb");
  holder.Rollback();
  EXPECT_EQ(busy.status, 503) << busy.head;
  EXPECT_NE(busy.head.find("\r\nRetry-After: 1"), std::string::npos) << busy.head;
  EXPECT_EQ(busy.body, "<html><body><p>The server is too busy; try again.</p></body></html>\n");

  const HttpAnswer served = site.Post("/BondList.asp", "PAGE=-1", "DBAlias=SlowDb");
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("List of Bond Issues"), std::string::npos);
}

}  // namespace
