// The statistics and maturity debt service host pages served by the real
// HTTP host with the real component library: a browse through a range of
// maturities with the page's own paging form, as a browser posts it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/pages/stored_issue.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::ServedSite;
using orvel_test::HttpAnswer;
using orvel_test::TestDataFolder;

// Every request carries the cookie of the test database's alias.
HttpAnswer Get(int port, const std::string& target) { return orvel_test::HttpGet(port, target, "DBAlias=TestDb"); }

HttpAnswer Post(int port, const std::string& target, const std::string& body) {
  return orvel_test::HttpPost(port, target, body, "DBAlias=TestDb");
}

// What a browser posts when the button `button` of the page's paging form is
// pressed: the form's action (relative to the site root) and its fields.
struct FormPost {
  std::string target;
  std::string body;
};

FormPost PressButton(const std::string& page, const std::string& button) {
  FormPost post;
  std::smatch m;
  if (std::regex_search(page, m, std::regex("<FORM METHOD=\"POST\" ACTION=\"([^\"]*)\">"))) {
    post.target = "/" + m[1].str();
  }
  const std::regex hidden("<INPUT TYPE=\"hidden\" NAME=\"(\\w+)\" VALUE=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden); it != std::sregex_iterator(); ++it) {
    post.body += (*it)[1].str() + "=" + (*it)[2].str() + "&";
  }
  post.body += "SUBMITBTN=" + button;
  return post;
}

bool HasButton(const std::string& page, const std::string& caption) {
  return page.find("NAME=\"SUBMITBTN\" VALUE=\"" + caption + "\">") != std::string::npos;
}

// One issue "HTTP-2005-A": 100,000 x series at 4 % maturing in period
// 2 x series.
void SeedBrowsedIssue(TestDataFolder& folder) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  for (int s = 1; s <= 3; ++s) {
    issue.maturities.emplace_back(TDateRec{2005 + s, 1, 1}, 100000.0 * s, 0.04);
  }
  pages_test::StoreIssue(folder, issue, {"HTTP", 2005, "A"}, {{"NTIC", 0.04}});
}

class IssuePagesHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedSite(DbEngine::kSQLite, SeedBrowsedIssue, "", "TestDb", 2);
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

TEST_F(IssuePagesHttpTest, BrowsingARangeOfMaturitiesWithThePagingForm) {
  // First visit: the link names the range 1 to 3.
  HttpAnswer page = Get(port_, "/MtyDebtSvc.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A&BMty=1&EMty=3");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(" Maturity #: 1  $  100,000.00 @   4.000%"), std::string::npos) << page.body;
  EXPECT_FALSE(HasButton(page.body, "Prior"));
  EXPECT_TRUE(HasButton(page.body, "Next"));

  // Middle: 200,000 at 4 % pays 4,000 a period and its principal in
  // period 4.
  FormPost next = PressButton(page.body, "Next");
  EXPECT_EQ(next.target, "/MtyDebtSvc.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A");
  page = Post(port_, next.target, next.body);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(" Maturity #: 2  $  200,000.00 @   4.000%"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\">  204,000.00</FONT></TD>"),
            std::string::npos)
      << page.body;
  EXPECT_TRUE(HasButton(page.body, "Prior"));
  EXPECT_TRUE(HasButton(page.body, "Next"));

  // Last.
  next = PressButton(page.body, "Next");
  page = Post(port_, next.target, next.body);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(" Maturity #: 3  $  300,000.00"), std::string::npos) << page.body;
  EXPECT_TRUE(HasButton(page.body, "Prior"));
  EXPECT_FALSE(HasButton(page.body, "Next"));

  // And back.
  const FormPost prior = PressButton(page.body, "Prior");
  page = Post(port_, prior.target, prior.body);
  EXPECT_NE(page.body.find(" Maturity #: 2  $"), std::string::npos) << page.body;
}

TEST_F(IssuePagesHttpTest, FailuresOverHttp) {
  // A range end that is no number, or left empty, is a bad request: HTTP
  // 400 naming the field and the value, and nothing of the issue.
  const HttpAnswer bad = Get(port_, "/MtyDebtSvc.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A&BMty=x&EMty=1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("The value 'x' of the field BMty cannot be used."), std::string::npos) << bad.body;
  EXPECT_EQ(bad.body.find("Maturity #"), std::string::npos);
  const HttpAnswer empty = Get(port_, "/MtyDebtSvc.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A&BMty=1&EMty=");
  EXPECT_EQ(empty.status, 400);
  EXPECT_NE(empty.body.find("The value '' of the field EMty cannot be used."), std::string::npos) << empty.body;
  EXPECT_NE(empty.body.find("<A HREF=\"./OrvelWebSQL.asp\">"), std::string::npos) << empty.body;
  // A maturity the issue does not have.
  const HttpAnswer outside = Get(port_, "/MtyDebtSvc.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A&BMty=4&EMty=4");
  EXPECT_EQ(outside.status, 200);
  EXPECT_NE(outside.body.find("Cannot Compute This Page"), std::string::npos) << outside.body;
}

TEST_F(IssuePagesHttpTest, StatisticsOverHttp) {
  const HttpAnswer a = Get(port_, "/BondStats.asp?AIssuerCd=HTTP&SDatedYr=2005&ABondId=A");
  ASSERT_EQ(a.status, 200);
  // Face value 600,000; debt service 100,000 x (1 + 0.02 x 2) + 200,000 x
  // (1 + 0.02 x 4) + 300,000 x (1 + 0.02 x 6) = 104,000 + 216,000 +
  // 336,000 = 656,000; the stored TIC of 0.04 shows in percent.
  EXPECT_NE(a.body.find("<TR><TD>Face Value:</TD><TD ALIGN=\"Right\">  600,000.00</TD></TR>"), std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("<TR><TD>Total Debt Service:</TD><TD ALIGN=\"Right\">  656,000.00</TD>"), std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("<TR><TD>True interest cost (TIC):</TD><TD ALIGN=\"Right\">   4.0000000</TD></TR>"),
            std::string::npos)
      << a.body;
}

}  // namespace
