// Paging a finished report run while other runs of the report start, over
// the real host and component library on both engines: the paging GET is
// answered while the runs are held at their start by the test (it holds
// the write lock of the report tables), so it waits for none of them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/page_helpers.h"
#include "platform/asp/host.h"
#include "tests/support/http_site.h"
#include "tests/support/raw_http.h"
#include "tests/support/report_seed.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::Browser;
using orvel_test::DbEngine;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using namespace std::chrono_literals;

const std::string kRangeBody =
    "FiscYr=7&BDateD=1&BDateM=1&BDateY=2005&EDateD=31&EDateM=12&EDateY=2009&OrgName=County+of+Test&DSVDate=C";

// The GET a browser makes when "Next" of the page's paging form is pressed.
std::string NextTarget(const std::string& page) {
  std::string target = "/CombDsv.asp?";
  const std::regex hidden("<INPUT TYPE=\"hidden\" NAME=\"(\\w+)\" VALUE=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden); it != std::sregex_iterator(); ++it) {
    target += (*it)[1].str() + "=" + UrlEncode((*it)[2].str()) + "&";
  }
  return target + "SUBMITBTN=Next";
}

// A request sent on a connection of its own (receive deadline 120 s, a
// failsafe): the socket to read the answer from (-1 when the host could
// not be reached).
int SendOnly(int port, const std::string& request) { return orvel_test::raw_http::SendOnly(port, request, 120); }

// Whether an answer (or the close) has begun to arrive on `fd`.
bool Answered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

using orvel_test::raw_http::StatusOf;

class ReportPagingHttpTest : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
      GTEST_SKIP() << "ORVEL_TEST_PG is not set; PostgreSQL case skipped";
    }
  }
};

// Before, a paging GET whose recent runs had taken 100 ms or more (on a
// new PostgreSQL database, under load) queued in the one long lane behind
// every report run that had started, and was answered only once the runs
// ahead of it had ended (seconds). The host here counts a page long from
// 1 ms on, so the paging GET is such a page.
TEST_P(ReportPagingHttpTest, PagingAFinishedRunIsAnsweredWhileRunsAreHeldAtTheirStart) {
  ServedSite site(GetParam(), report_test::SeedReportIssues, "", "TestDb", 8,
                  [](platform::asp::HostOptions& o) { o.long_page_millis = 1; });
  ASSERT_TRUE(site.bound());
  // A run, finished and paged: both kinds (the run's POST, the paging GET)
  // are known to the host.
  Browser browser(site);
  const HttpAnswer first = browser.Post("/CombDsv.asp", {{"FiscYr", "7"}, {"BDateD", "1"}, {"BDateM", "1"},
                                                         {"BDateY", "2005"}, {"EDateD", "31"}, {"EDateM", "12"},
                                                         {"EDateY", "2009"}, {"OrgName", "County of Test"},
                                                         {"DSVDate", "C"}});
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string next = NextTarget(first.body);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(browser.Get(next).status, 200);

  // The gate: the test holds the write lock of the runs' head rows, so a
  // run's start (the claim of its id) waits for it.
  struct Gate {
    platform::ado::Connection& db;
    bool shut = true;
    void Open() {
      if (shut) db.Rollback();
      shut = false;
    }
    ~Gate() { Open(); }
  } gate{site.folder().conn()};
  gate.db.Begin();
  if (GetParam() == DbEngine::kPostgreSQL) gate.db.Execute("LOCK TABLE \"Rpthead\" IN EXCLUSIVE MODE");

  const std::string run = "POST /CombDsv.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: DBAlias=TestDb\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(kRangeBody.size()) + "\r\n\r\n" + kRangeBody;
  std::vector<int> runs;
  for (int i = 0; i < 16; ++i) runs.push_back(SendOnly(site.port(), run));
  // Held: four in their places (half the eight threads), twelve waiting.
  const auto until = std::chrono::steady_clock::now() + 60s;
  platform::asp::HttpHost::PageCounts work;
  while ((work = site.host().page_counts()).long_runs < 4 || work.queued < 12) {
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(work.long_runs, 4);
  ASSERT_EQ(work.queued, 12);

  // The finished run's next page, asked for on a thread of its own (a
  // failsafe bounds the wait, should it never come).
  auto paging = std::async(std::launch::async, [&] { return orvel_test::HttpGet(site.port(), next, browser.Cookies()); });
  const bool came = paging.wait_for(120s) == std::future_status::ready;
  // Still held when the answer came: none of them has ended.
  const platform::asp::HttpHost::PageCounts then = site.host().page_counts();
  int runs_answered = 0;
  for (int fd : runs) runs_answered += fd >= 0 && Answered(fd);
  gate.Open();
  ASSERT_TRUE(came);
  const HttpAnswer page = paging.get();
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Fiscal Year:"), std::string::npos) << page.body;
  EXPECT_EQ(then.long_runs, 4);
  EXPECT_EQ(then.queued, 12);
  EXPECT_EQ(runs_answered, 0) << "the runs were not held while the page was asked for";

  // Let go, every run is made.
  for (int fd : runs) EXPECT_EQ(StatusOf(fd), 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportPagingHttpTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
