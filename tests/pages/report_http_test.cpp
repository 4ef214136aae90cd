// The host pages CombDsv.asp and Alloc.asp served by the real HTTP host with
// the real component library: the first call posted by the date-range page,
// the run cookies as the browser keeps and returns them, and paging with the
// pages' own GET forms (a group key with blanks travels in the query).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <map>
#include <regex>
#include <string>

#include "core/page_helpers.h"
#include "tests/support/report_seed.h"
#include "tests/support/http_site.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::ServedSite;

// An answer with the cookies it sets, by name (each value as sent).
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> cookies;
  std::string body;
};

HttpAnswer WithCookies(const orvel_test::HttpAnswer& raw) {
  HttpAnswer answer;
  answer.status = raw.status;
  answer.body = raw.body;
  const std::regex setCookie("\r\nSet-Cookie: ([^=]+)=([^;\r]*)", std::regex::icase);
  for (auto it = std::sregex_iterator(raw.head.begin(), raw.head.end(), setCookie); it != std::sregex_iterator();
       ++it) {
    answer.cookies[(*it)[1].str()] = (*it)[2].str();
  }
  return answer;
}

// The browser's cookies: the test database's alias and the ones it kept.
std::string BrowserCookies(const std::map<std::string, std::string>& cookies) {
  std::string text = "DBAlias=TestDb";
  for (const auto& [name, value] : cookies) text += "; " + name + "=" + value;
  return text;
}

HttpAnswer Get(int port, const std::string& target, const std::map<std::string, std::string>& cookies) {
  return WithCookies(orvel_test::HttpGet(port, target, BrowserCookies(cookies)));
}

HttpAnswer Post(int port, const std::string& target, const std::string& body,
                const std::map<std::string, std::string>& cookies) {
  return WithCookies(orvel_test::HttpPost(port, target, body, BrowserCookies(cookies)));
}

std::string HtmlUnescape(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                 {"&gt;", ">"},
                                 {"&quot;", "\""},
                                 {"&#39;", "'"},
                                 {"&amp;", "&"}}) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// The GET request a browser makes when `button` of the page's paging form is
// pressed: the action with the hidden fields and the button in the query.
std::string PressButton(const std::string& page, const std::string& button) {
  std::smatch m;
  std::string target;
  if (std::regex_search(page, m, std::regex("<FORM METHOD=\"GET\" ACTION=\"\\./([^\"]*)\">"))) {
    target = "/" + m[1].str() + "?";
  }
  const std::regex hidden("<INPUT TYPE=\"hidden\" NAME=\"(\\w+)\" VALUE=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden); it != std::sregex_iterator(); ++it) {
    target += (*it)[1].str() + "=" + UrlEncode(HtmlUnescape((*it)[2].str())) + "&";
  }
  return target + "SUBMITBTN=" + UrlEncode(button);
}

std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of("\r\n ");
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of("\r\n ") - first + 1);
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

const std::string kRangeBody =
    "FiscYr=7&BDateD=1&BDateM=1&BDateY=2005&EDateD=31&EDateM=12&EDateY=2009&OrgName=County+of+Test&DSVDate=C";

class ReportHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedSite(DbEngine::kSQLite, report_test::SeedReportIssues, "", "TestDb", 2);
    ASSERT_TRUE(site_->bound());
    port_ = site_->port();
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static inline ServedSite* site_ = nullptr;
  static inline int port_ = 0;
};

// The criteria cookie as the selection page sets it (its "+" and "="
// escaped) selects ACME and TOWN; the run cookies come back on the paging
// calls, which show the run's later years.
TEST_F(ReportHttpTest, CombinedDebtServiceOverHttp) {
  std::map<std::string, std::string> cookies = {{"SlxnCriteria", "SlxnPairs%3D0%3DACME%2B0%3DTOWN"}};
  const HttpAnswer first = Post(port_, "/CombDsv.asp", kRangeBody, cookies);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(first.cookies.count("UID"), 1u);
  EXPECT_EQ(first.cookies.at("StartFYear"), "2005");
  EXPECT_EQ(first.cookies.at("EndFYear"), "2010");
  EXPECT_TRUE(Has(first.body, "County of Test"));
  EXPECT_FALSE(Has(first.body, "CITY-2005-C"));
  // FY 2006 of ACME and TOWN: interest 2,500 x 2 + 4,000 x 2.
  EXPECT_TRUE(Has(first.body, "<EM><B>13,000.00</EM></B>")) << first.body;

  for (const auto& [name, value] : first.cookies) cookies[name] = value;
  const HttpAnswer next = Get(port_, PressButton(first.body, "Next"), cookies);
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_TRUE(next.cookies.empty());
  EXPECT_TRUE(Has(next.body, "Fiscal Year:</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" color=Navy>2007"));
  EXPECT_TRUE(Has(next.body, "<EM><B>300,000.00</EM></B>"));
  // ACME and TOWN pay nothing after FY 2007: "Next" goes on to the last year.
  const HttpAnswer last = Get(port_, PressButton(next.body, "Next"), cookies);
  EXPECT_TRUE(Has(last.body, "GRAND TOTALS"));
  // The run: principal 300,000, interest ACME 2,500 x 4 + TOWN 4,000 x 3.
  EXPECT_TRUE(Has(last.body, "<EM><B>322,000.00</EM></B>"));

  const HttpAnswer start = Get(port_, PressButton(last.body, "Return to Start"), cookies);
  // The host page's own line breaks surround the component's answer.
  EXPECT_EQ(Trimmed(start.body), "<META http-equiv=\"refresh\" CONTENT=\"0;URL=./OrvelWebSQL.asp\">");
}

TEST_F(ReportHttpTest, AllocationsOverHttp) {
  std::map<std::string, std::string> cookies;
  const HttpAnswer first = Post(port_, "/Alloc.asp", kRangeBody, cookies);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.cookies.at("StartFYear"), "0");
  EXPECT_EQ(first.cookies.at("EndFYear"), "0");
  for (const auto& [name, value] : first.cookies) cookies[name] = value;
  const HttpAnswer second = Get(port_, PressButton(first.body, "Next"), cookies);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_TRUE(Has(second.body, "<TD COLSPAN=8>ACME-2005-A&nbsp&nbsp&nbspGEN-CITY-PARKS-P18")) << second.body;
  const HttpAnswer back = Get(port_, PressButton(second.body, "Prior"), cookies);
  EXPECT_EQ(back.body, first.body);
}

// Before, runs were never removed; now the start of a run removes the runs
// past the age limit, and paging through such a run answers with a page
// that says so (not an error) and leads back to the selection.
TEST_F(ReportHttpTest, PagingARunThatHasGone) {
  std::map<std::string, std::string> cookies;
  const HttpAnswer first = Post(port_, "/CombDsv.asp", kRangeBody, cookies);
  ASSERT_EQ(first.status, 200) << first.body;
  for (const auto& [name, value] : first.cookies) cookies[name] = value;

  site_->folder().WriteFile("Tavrin.ini", "[REPORTRUNS]\nMAXAGEHOURS=0.0000001\n");
  std::map<std::string, std::string> otherCookies;
  const HttpAnswer other = Post(port_, "/CombDsv.asp", kRangeBody, otherCookies);
  site_->folder().WriteFile("Tavrin.ini", "");
  ASSERT_EQ(other.status, 200) << other.body;
  ASSERT_NE(other.cookies.at("UID"), cookies.at("UID"));

  const HttpAnswer gone = Get(port_, PressButton(first.body, "Next"), cookies);
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_TRUE(Has(gone.body, "This report is no longer available.")) << gone.body;
  EXPECT_TRUE(Has(gone.body, "<A HREF=\"./select1.asp?ReportType=04\">")) << gone.body;

  for (const auto& [name, value] : other.cookies) otherCookies[name] = value;
  const HttpAnswer next = Get(port_, PressButton(other.body, "Next"), otherCookies);
  EXPECT_TRUE(Has(next.body, "<EM><B>300,000.00</EM></B>")) << next.body;
}

// A request sent on a connection of its own (receive deadline 60 s, a
// failsafe): the socket to read the answer from (-1 when the host could
// not be reached).
int SendOnly(int port, const std::string& request) { return orvel_test::raw_http::SendOnly(port, request, 60); }

using orvel_test::raw_http::StatusOf;

// In a child that runs as an unprivileged user of its own: the site served
// as usual, then a limit that leaves room for no thread beyond the idle
// host's, and report runs and short pages at once. Ends the process.
void ServeReportRunsUnderAProcessLimit() {
  // A user id of no one else's processes (they would count in the limit).
  const uid_t nobody_else = 200000 + static_cast<uid_t>(::getpid() % 100000);
  if (::setgid(nobody_else) != 0 || ::setuid(nobody_else) != 0) std::_Exit(3);
  {
    ServedSite site(DbEngine::kSQLite, report_test::SeedReportIssues, "", "TestDb", 2);
    if (!site.bound()) std::_Exit(4);
    // The host's threads are up once it answers: its loops accept only
    // once every loop's thread has started, and its page threads start
    // before them. A request refused unread (no Host) starts nothing more.
    if (StatusOf(SendOnly(site.port(), "GET / HTTP/1.1\r\n\r\n")) != 400) std::_Exit(7);
    unsigned long threads = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Threads: %lu", &threads) == 1) break;
      }
      std::fclose(status);
    }
    if (threads == 0) std::_Exit(6);
    rlimit few{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
    if (::setrlimit(RLIMIT_NPROC, &few) != 0) std::_Exit(5);
    // All sent from this one thread (a client thread would count in the
    // limit too), then read.
    const std::string cookies = "Cookie: DBAlias=TestDb; SlxnCriteria=SlxnPairs%3D0%3DACME%2B0%3DTOWN\r\n";
    const std::string run = "POST /CombDsv.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + cookies +
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(kRangeBody.size()) + "\r\n\r\n" + kRangeBody;
    const std::string page = "GET /daterange.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + cookies + "\r\n";
    std::vector<int> runs, pages;
    for (int i = 0; i < 12; ++i) {
      runs.push_back(SendOnly(site.port(), run));
      pages.push_back(SendOnly(site.port(), page));
    }
    int answered = 0, served = 0;
    for (int fd : runs) {
      const int status = StatusOf(fd);
      answered += status == 200 || status == 503;  // run, or turned away as busy
    }
    for (int fd : pages) served += StatusOf(fd) == 200;
    std::fprintf(stderr, "runs answered %d, pages served %d, then %d\n", answered, served,
                 StatusOf(SendOnly(site.port(), page)));
    std::fflush(stderr);
  }
  std::_Exit(0);
}

// Before, a thread that could not be created while report runs went on
// (the connection pool starting its closing thread where it could not fail)
// ended the host. Under a process limit the host goes on serving; what
// could not be started is told on stderr. A limit on processes does not
// bind root, hence the unprivileged user.
TEST(ReportHttpDeathTest, ReportRunsAndPagesAreServedUnderAProcessLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user for the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ServeReportRunsUnderAProcessLimit(), ::testing::ExitedWithCode(0),
              "runs answered 12, pages served 12, then 200\n(orvel-host: stop: the listener cannot be filtered[^\n]*\n)?$");
}

}  // namespace
