// Ordinary bad input, served by the real host with the real component
// library: every page answers it alike, with HTTP 400 and a plain page that
// names the field and the value (HTML-escaped) and links back to the main
// page, instead of the page error of a failed component (HTTP 500).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/asp/log_output.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::EncodeForm;
using orvel_test::Form;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

Form RangeForm(const std::string& fiscYr, const std::string& d, const std::string& m, const std::string& y) {
  return {{"FiscYr", fiscYr}, {"BDateD", d},       {"BDateM", m},          {"BDateY", y},
          {"EDateD", "31"},   {"EDateM", "12"},    {"EDateY", "2007"},     {"OrgName", "County"},
          {"DSVDate", "C"}};
}

void ExpectBadRequest(const HttpAnswer& a, const std::string& field, const std::string& value) {
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body.find("<TITLE>Bad Request</TITLE>"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("The value '" + value + "' of the field " + field + " cannot be used."), std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("<A HREF=\"./OrvelWebSQL.asp\">"), std::string::npos) << a.body;
  EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos) << a.head;
  EXPECT_EQ(a.body.find("error '"), std::string::npos) << a.body;
  for (char c : a.body) {
    EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
        << "a raw control byte " << static_cast<int>(c) << " in " << a.body;
  }
}

TEST(BadRequestHttpTest, EachPageAnswersBadInputWith400) {
  ServedSite site([](TestDataFolder&) {});
  // The same impossible date on the three reports: checked on entry alike.
  for (const char* page : {"/CombIndebt.asp", "/CombDsv.asp", "/Alloc.asp"}) {
    SCOPED_TRACE(page);
    ExpectBadRequest(site.Post(page, EncodeForm(RangeForm("7", "30", "2", "2000"))), "BDateM/BDateD/BDateY",
                     "2/30/2000");
    ExpectBadRequest(site.Post(page, EncodeForm(RangeForm("7", "1", "1", "x"))), "BDateY", "x");
    // The value is shown escaped.
    ExpectBadRequest(site.Post(page, EncodeForm(RangeForm("<b>", "1", "1", "2005"))), "FiscYr", "&lt;b&gt;");
  }
  // An issue page's dated year; a maturity field left empty.
  ExpectBadRequest(site.Get("/DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=x&ABondId=A&DSVDate=C"), "SDatedYr", "x");
  ExpectBadRequest(site.Get("/MtyDebtSvc.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A&BMty=&EMty=2"), "BMty", "");
  // A GET of the bond list, which posts no PAGE.
  ExpectBadRequest(site.Get("/BondList.asp"), "PAGE", "");
  // An unknown alias typed on the database page.
  ExpectBadRequest(site.Post("/DBSelect.asp", "DBAlias=Elsewhere"), "DBAlias", "Elsewhere");
  // The paging call of a report whose year cookie is no number.
  ExpectBadRequest(site.Get("/CombIndebt.asp?FYEAR=2006&SUBMITBTN=Next", "DBAlias=TestDb; UID=123; StartFYear=2005; "
                                                                         "EndFYear=x"),
                   "EndFYear", "x");
}

// Before, a DBAlias cookie naming no database (a stale cookie, or an edited
// one) failed every page with HTTP 500 "Page error" and a stderr line per
// request; the database choice already refused such an alias with 400.
// Every page that opens the database of the cookie now answers it alike.
TEST(BadRequestHttpTest, UnknownAliasCookieOnEveryPage) {
  ServedSite site([](TestDataFolder&) {});
  const std::string range = EncodeForm(RangeForm("7", "1", "1", "2005"));
  const std::string issue = "AIssuerCd=ACME&SDatedYr=2005&ABondId=A";
  struct Page {
    std::string target;
    std::string form;  // posted when not empty; otherwise a GET
    bool post;
  };
  const Page pages[] = {
      {"/BondList.asp", "PAGE=-1", true},
      {"/Production.asp?" + issue, "", false},
      {"/BondStats.asp?" + issue, "", false},
      {"/MtyDebtSvc.asp?" + issue + "&BMty=1&EMty=2", "", false},
      {"/BondDiscDoc.asp?" + issue, "", false},
      {"/DebtSvcSched.asp?" + issue + "&DSVDate=C", "", false},
      {"/Select2.asp?ReportType=04", "Code=2&select2submit=Select", true},
      {"/aselect2.asp?ReportType=61", "Code=19&select2submit=Select", true},
      {"/CombDsv.asp", range, true},
      {"/Alloc.asp", range, true},
      {"/CombIndebt.asp", range, true},
      {"/ticbids1.asp", "", false},
      {"/TicBids2.asp", "SUBMITBTN=Submit&UID=ABC&PWD=x", true},
      {"/TicBids3.asp", "SUBMITBTN=OK&NUMROWS=0", true},
      {"/TicBids4.asp", "SUBMITBTN=OK&NUMROWS=0", true},
      {"/TicBids5.asp", "", false},
      {"/CusipResults.asp", "cusipnum=123456AB7", true},
  };
  const auto send = [&](const Page& p, const std::string& cookies) {
    return p.post ? site.Post(p.target, p.form, cookies) : site.Get(p.target, cookies);
  };
  struct Alias {
    const char* cookie;  // as the browser sends it
    const char* shown;   // as the page names it
  };
  const Alias aliases[] = {
      {"nosuch", "nosuch"},
      {"%3Cb%3ENoSuch%20Db", "&lt;b&gt;NoSuch Db"},  // escaped on the page
      {"..%2FTestDb", "../TestDb"},                  // no plain file name
      {"No%00Such%1B%07Db", "No&#xFFFD;Such&#xFFFD;&#xFFFD;Db"},  // control bytes never raw
  };
  for (const Page& p : pages) {
    // The request itself is one the page serves with the site's alias.
    const HttpAnswer good = send(p, "DBAlias=TestDb");
    EXPECT_EQ(good.status, 200) << p.target << "\n" << good.body;
  }
  // Error lines go out through the host's queue: what came before is out,
  // and what the requests below bring is out before it is read.
  platform::asp::FlushStderr(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  for (const Page& p : pages) {
    for (const Alias& alias : aliases) {
      SCOPED_TRACE(p.target + " " + alias.cookie);
      const HttpAnswer a = send(p, std::string("DBAlias=") + alias.cookie);
      ExpectBadRequest(a, "DBAlias", alias.shown);
      EXPECT_NE(a.body.find("refused"), std::string::npos) << a.body;
    }
  }
  // The visitor's error, not the server's: nothing on stderr.
  EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Without the cookie the pages open the default database: a site without
  // it is the site's failure, not the visitor's.
  EXPECT_EQ(site.Post("/BondList.asp", "PAGE=-1", "").status, 500);
}

}  // namespace
