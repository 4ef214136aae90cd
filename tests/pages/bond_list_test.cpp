// The bond list: its page arithmetic and alias rule as functions, and the
// host pages "BondList.asp" and "secure.asp" served by the real HTTP host
// with the real component library: paging, the table the producer writes,
// the Secure Mode login with its cookies, the master account, bad input,
// and the issue pages' refusal of login cookies the bond list did not sign.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/page_helpers.h"
#include "pages/bond_list.h"
#include "tests/pages/issue_seed.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::CookiePair;
using orvel_test::ExpiresInSeconds;
using orvel_test::HttpAnswer;
using orvel_test::MethodAnswer;
using orvel_test::ServedSite;
using orvel_test::SetCookie;
using orvel_test::SetCookies;
using orvel_test::TestDataFolder;

// ---- Functions -------------------------------------------------------------

TEST(BondListPageNumberTest, PostedPageAndButton) {
  struct Case {
    const char* page;
    const char* button;
    int32_t expected;
  };
  // Source: the bond list's rules (-1 is the first page whatever the button;
  // Prior and Next move one page, exact captions only; below 0 stays at 0).
  const Case cases[] = {
      {"-1", "", 0},          {"-1", "Next", 0},   {"-1", "Prior", 0},   {"0", "Next", 1},
      {"1", "Prior", 0},      {"1", "Next", 2},    {"2", "Prior", 1},    {"3", "", 3},
      {"3", "next", 3},       {"3", "PRIOR", 3},   {"3", "Next ", 3},    {"0", "Prior", 0},
      {"-5", "", 0},          {"-5", "Next", 0},   {"+4", "Next", 5},    {"2147483646", "Next", 2147483647},
      {"2147483647", "", 2147483647},              {"-2147483648", "Prior", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BondListPageNumber(c.page, c.button), c.expected) << "PAGE '" << c.page << "' button '" << c.button
                                                                 << "'";
  }
}

TEST(BondListPageNumberTest, RefusedPageTexts) {
  struct Case {
    const char* page;
    const char* button;
  };
  const Case cases[] = {
      {"", ""},   {"abc", "Next"}, {"1.5", ""},        {" 1", ""},          {"1 ", ""},
      {"0x10", ""}, {"+-1", ""},   {"--1", ""},        {"2147483648", ""},  {"-2147483649", ""},
      {"99999999999999999999", "Next"}, {"2147483647", "Next"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(BondListPageNumber(c.page, c.button), EConvertError) << "PAGE '" << c.page << "'";
  }
}

TEST(BondListAliasTest, CookieTextTakenAsTheHostDecodedIt) {
  // Before: the alias was URL-decoded again after the host had decoded the
  // cookie, so an alias holding "%" or "+" named another alias.
  struct Case {
    const char* cookie;  // as the Request holds it (already decoded once by the host)
    const char* alias;
  };
  const Case cases[] = {
      {"", "CalderixMainDb"},      {"TestDb", "TestDb"},      {"DBAlias=TestDb", "TestDb"},
      {"My+Db", "My+Db"},          {"a=b=c", "b=c"},          {"../TestDb", "../TestDb"},
      {"Db%41", "Db%41"},          {"Db%G1", "Db%G1"},        {"My Db", "My Db"},
  };
  for (const Case& c : cases) {
    platform::asp::Request request;
    if (*c.cookie) request.AddCookie("DBAlias", c.cookie);
    EXPECT_EQ(BondListAlias(request), c.alias) << "cookie '" << c.cookie << "'";
  }
}

// ---- HTTP ------------------------------------------------------------------

constexpr long long kDay = 24 * 3600;

// The issues of a bond list page in table order, as "ISSUER-YEAR-ID", read
// from their production report links.
std::vector<std::string> ListedIssues(const std::string& body) {
  static const std::regex link("Production\\.asp\\?AIssuerCd=([^&\"]*)&SDatedYr=([0-9-]+)&ABondId=([^\"]*)\"");
  std::vector<std::string> keys;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1].str() + "-" + (*it)[2].str() + "-" + (*it)[3].str());
  }
  return keys;
}

// Keys "ISS-<first>-A" ... for `count` consecutive years.
std::vector<std::string> Keys(const std::string& issuer, int first, int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(issuer + "-" + std::to_string(first + i) + "-A");
  return keys;
}

const std::string kPrior = "<INPUT TYPE=\"submit\" Name=\"SUBMITBTN\" Value=\"Prior\"></INPUT>";
const std::string kNext = "<INPUT TYPE=\"submit\" Name=\"SUBMITBTN\" Value=\"Next\"></INPUT>";

std::string PagingForm(int page, bool prior, bool next) {
  return "<FORM ACTION=\"BondList.asp\" METHOD=\"POST\"><INPUT type=\"hidden\" name=\"PAGE\" value=\"" +
         std::to_string(page) + "\">" + (prior ? kPrior : "") + (next ? kNext : "") + "</FORM>";
}

// Appends `count` issues of `issuer` with dated years first, first + 1, ...
// and bond id "A", in one transaction.
void AddIssues(TestDataFolder& f, const std::string& issuer, int first, int count) {
  f.conn().Begin();
  for (int i = 0; i < count; ++i) {
    f.Insert("bondmstr", {{"AIssuerCd", issuer},
                          {"SDatedYr", first + i},
                          {"ABondId", "A"},
                          {"ABondDesc", "Bonds of " + std::to_string(first + i)},
                          {"NTotPrin", 1000000.0}});
  }
  f.conn().Commit();
}

const std::string kSecureSettings = "[USERNAME]\nUSERNAME=Test County\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";
const std::string kMasterSettings =
    kSecureSettings + "[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\nMASTERCODE=MASTER\n";

// ---- Open mode ---------------------------------------------------------------

TEST(BondListHttpTest, PagingOverFortyFiveIssues) {
  ServedSite site([](TestDataFolder& f) { AddIssues(f, "ISS", 2000, 45); });

  // Source of the expectations: 45 rows, 20 a page: rows 1-20, 21-40, 41-45.
  const HttpAnswer first = site.Post("/BondList.asp", "PAGE=-1");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(ListedIssues(first.body), Keys("ISS", 2000, 20));
  EXPECT_NE(first.body.find(PagingForm(0, false, true)), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("<H2 ALIGN=CENTER>Test County</H2>"), std::string::npos);
  EXPECT_NE(first.body.find("Database: TestDb</P>"), std::string::npos);
  // The open mode reads no login field and touches no cookie.
  EXPECT_EQ(first.head.find("Set-Cookie"), std::string::npos) << first.head;

  const HttpAnswer second = site.Post("/BondList.asp", "PAGE=0&SUBMITBTN=Next");
  EXPECT_EQ(ListedIssues(second.body), Keys("ISS", 2020, 20));
  EXPECT_NE(second.body.find(PagingForm(1, true, true)), std::string::npos) << second.body;

  const HttpAnswer third = site.Post("/BondList.asp", "PAGE=1&SUBMITBTN=Next");
  EXPECT_EQ(ListedIssues(third.body), Keys("ISS", 2040, 5));
  EXPECT_NE(third.body.find(PagingForm(2, true, false)), std::string::npos) << third.body;

  const HttpAnswer back = site.Post("/BondList.asp", "PAGE=2&SUBMITBTN=Prior");
  EXPECT_EQ(ListedIssues(back.body), Keys("ISS", 2020, 20));
  EXPECT_NE(back.body.find(PagingForm(1, true, true)), std::string::npos);

  const HttpAnswer again = site.Post("/BondList.asp", "PAGE=1&SUBMITBTN=Prior");
  EXPECT_EQ(ListedIssues(again.body), Keys("ISS", 2000, 20));
  EXPECT_NE(again.body.find(PagingForm(0, false, true)), std::string::npos);

  // Beyond the last page: an empty table and only the Prior button.
  const HttpAnswer beyond = site.Post("/BondList.asp", "PAGE=7");
  EXPECT_EQ(beyond.status, 200);
  EXPECT_TRUE(ListedIssues(beyond.body).empty());
  EXPECT_NE(beyond.body.find(PagingForm(7, true, false)), std::string::npos);
}

// Pages far into a long list are positioned by counting the rows and
// skipping from the nearer end; they show exactly the rows and buttons that
// stepping from the first row shows.
TEST(BondListHttpTest, PagingFarIntoAThousandIssues) {
  ServedSite site([](TestDataFolder& f) { AddIssues(f, "ISS", 2000, 1045); });
  struct Case {
    const char* form;
    int page;
    int first_year, rows;
    bool next;
  };
  // Source: 1,045 rows, 20 a page: page p shows rows 20p+1 to 20p+20 (years
  // 2000+20p onwards); page 52 holds the last five.
  const Case cases[] = {
      {"PAGE=48&SUBMITBTN=Next", 49, 2980, 20, true},   {"PAGE=49&SUBMITBTN=Next", 50, 3000, 20, true},
      {"PAGE=50&SUBMITBTN=Next", 51, 3020, 20, true},   {"PAGE=51&SUBMITBTN=Next", 52, 3040, 5, false},
      {"PAGE=52&SUBMITBTN=Prior", 51, 3020, 20, true},  {"PAGE=25", 25, 2500, 20, true},
      {"PAGE=53", 53, 0, 0, false},                     {"PAGE=400", 400, 0, 0, false},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Post("/BondList.asp", c.form);
    ASSERT_EQ(a.status, 200) << c.form << a.body;
    EXPECT_EQ(ListedIssues(a.body), Keys("ISS", c.first_year, c.rows)) << c.form;
    EXPECT_NE(a.body.find(PagingForm(c.page, true, c.next)), std::string::npos) << c.form;
  }
}

TEST(BondListHttpTest, NextButtonAtTwentyAndTwentyOneIssues) {
  struct Case {
    int issues;
    bool next;
  };
  for (const Case c : {Case{20, false}, Case{21, true}, Case{0, false}}) {
    ServedSite site([&](TestDataFolder& f) { AddIssues(f, "ISS", 2000, c.issues); });
    const HttpAnswer a = site.Post("/BondList.asp", "PAGE=-1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(ListedIssues(a.body), Keys("ISS", 2000, c.issues < 20 ? c.issues : 20)) << c.issues;
    EXPECT_NE(a.body.find(PagingForm(0, false, c.next)), std::string::npos) << c.issues << " issues: " << a.body;
  }
}

TEST(BondListHttpTest, ProducerTableExactly) {
  ServedSite site([](TestDataFolder& f) {
    f.Insert("bondmstr", {{"AIssuerCd", "ACME"},
                          {"SDatedYr", 2005},
                          {"ABondId", "A"},
                          {"ABondDesc", "Water & Sewer Bonds"},
                          {"AIssueTypCd", "GO"},
                          {"NTotPrin", 3500000.0}});
    f.Insert("bondmstr", {{"AIssuerCd", "TOWN"}, {"SDatedYr", 2010}, {"ABondId", "B"}});
  });
  const HttpAnswer a = site.Post("/BondList.asp", "PAGE=-1");
  ASSERT_EQ(a.status, 200) << a.body;

  // Built by hand from the producer's rules: titles on LightYellow, the
  // issuer column White on odd rows, even rows LightSkyBlue, empty cells
  // "&nbsp;", every text in the FONT tag, five links per row.
  auto font = [](const std::string& t) { return "<FONT FACE=ARIAL SIZE=1>" + t + "</FONT>"; };
  std::string expected = "List of Bond Issues\n<TABLE ALIGN=\"center\" BORDER=1>\n<TR>";
  for (const char* title : {"Issuer Code", "Dated Year", "Suffix", "Bond Description", "Issue Type Code",
                            "Face Value", "Click here to view a debt service schedule",
                            "Click here to view a bond production report", "Click here to view statistics",
                            "Debt service for a maturity", "List of bond-related documents"}) {
    expected += "<TH BGCOLOR=\"LightYellow\">" + font(title) + "</TH>";
  }
  expected += "</TR>\n";
  auto links = [&](const std::string& td, const std::string& q) {
    return td + font("<A HREF=\"DebtSvcSched.asp?" + q + "&DSVDate=N\">Debt Service Schedule </A>") + "</TD>" + td +
           font("<A HREF=\"Production.asp?" + q + "\">Bond Production Report</A>") + "</TD>" + td +
           font("<A HREF=\"BondStats.asp?" + q + "\">Bond Statistics Report</A>") + "</TD>" + td +
           font("<A HREF=\"MtyRange.asp?" + q + "\">Debt Service for a maturity</A>") + "</TD>" + td +
           font("<A HREF=\"BondDiscDoc.asp?" + q + "\">View disclosure documents</A>") + "</TD>";
  };
  const std::string odd = "<TD>";
  expected += "<TR><TD BGCOLOR=\"White\">" + font("ACME") + "</TD>" + odd + font("2005") + "</TD>" + odd +
              font("A") + "</TD>" + odd + font("Water &amp; Sewer Bonds") + "</TD>" + odd + font("GO") + "</TD>" +
              odd + font("$3,500,000.00") + "</TD>" + links(odd, "AIssuerCd=ACME&SDatedYr=2005&ABondId=A") +
              "</TR>\n";
  const std::string even = "<TD BGCOLOR=\"LightSkyBlue\">";
  expected += "<TR>" + even + font("TOWN") + "</TD>" + even + font("2010") + "</TD>" + even + font("B") + "</TD>" +
              even + font("&nbsp;") + "</TD>" + even + font("&nbsp;") + "</TD>" + even + font("&nbsp;") + "</TD>" +
              links(even, "AIssuerCd=TOWN&SDatedYr=2010&ABondId=B") + "</TR>\n";
  expected += "</TABLE>\n";
  expected += PagingForm(0, false, false);
  EXPECT_NE(a.body.find(expected), std::string::npos) << a.body;
}

TEST(BondListHttpTest, AliasFromTheCookieDecodedAndShownEscaped) {
  ServedSite site([](TestDataFolder& f) { AddIssues(f, "ISS", 2000, 3); },
                  "[USERNAME]\nUSERNAME=Smith & Sons <County>\n", "A&B Db");
  // The browser sends the cookie as the database choice wrote it,
  // "A%26B%20Db"; the host decodes it, once.
  const HttpAnswer a = site.Post("/BondList.asp", "PAGE=-1", "DBAlias=A%26B%20Db");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ListedIssues(a.body), Keys("ISS", 2000, 3));
  EXPECT_NE(a.body.find("Database: A&amp;B Db</P>"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("<H2 ALIGN=CENTER>Smith &amp; Sons &lt;County&gt;</H2>"), std::string::npos);
  // Before: the bond list decoded the cookie a second time, so "+" (or an
  // escape the host had already decoded) named another alias than the
  // other pages saw.
  const HttpAnswer plus = site.Post("/BondList.asp", "PAGE=-1", "DBAlias=A%26B+Db");
  // An alias that names no database is the visitor's bad input.
  EXPECT_EQ(plus.status, 400);
  EXPECT_NE(plus.body.find("Database alias &#39;A&amp;B+Db&#39; refused"), std::string::npos) << plus.body;
}

TEST(BondListHttpTest, BadRequestsFailCleanly) {
  ServedSite site([](TestDataFolder& f) { AddIssues(f, "ISS", 2000, 45); });
  struct Case {
    const char* form;
    const char* cookies;
    const char* message;  // part of the error description (HTML-escaped)
  };
  // A PAGE that does not convert is the visitor's bad input: HTTP 400 and
  // the plain page naming the field and the value, with no list and none
  // of the host page's own text.
  const Case badPage[] = {
      {"", "DBAlias=TestDb", "&#39;&#39; is not a valid integer value for PAGE"},
      {"PAGE=abc&SUBMITBTN=Next", "DBAlias=TestDb", "&#39;abc&#39; is not a valid integer value for PAGE"},
      {"PAGE=99999999999", "DBAlias=TestDb", "&#39;99999999999&#39; is not a valid integer value for PAGE"},
      {"PAGE=2147483647&SUBMITBTN=Next", "DBAlias=TestDb", "PAGE 2147483647 has no next page"},
  };
  for (const Case& c : badPage) {
    const HttpAnswer a = site.Post("/BondList.asp", c.form, c.cookies);
    EXPECT_EQ(a.status, 400) << c.message << ": " << a.body;
    EXPECT_NE(a.body.find("of the field PAGE cannot be used"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(c.message), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("<A HREF=\"./OrvelWebSQL.asp\">"), std::string::npos) << a.body;
    // Neither the host page's text before the list nor after it.
    EXPECT_EQ(a.body.find("Database:"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("Return to Main Page"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.substr(a.body.size() - 14), "</BODY></HTML>") << a.body;
    EXPECT_TRUE(ListedIssues(a.body).empty()) << c.message;
  }
  // A GET (a link, or a reload that does not post again) has no PAGE.
  const HttpAnswer get = orvel_test::HttpGet(site.port(), "/BondList.asp", "DBAlias=TestDb");
  EXPECT_EQ(get.status, 400) << get.body;
  EXPECT_NE(get.body.find("The value '' of the field PAGE"), std::string::npos) << get.body;

  const Case failing[] = {
      {"PAGE=-1", "DBAlias=..%2FTestDb", "Database alias &#39;../TestDb&#39; refused: not a plain file name"},
      {"PAGE=-1", "DBAlias=%2e%2e", "Database alias &#39;..&#39; refused"},
      // Decoded once, by the host: an encoded "%" or "+" stays in the alias.
      {"PAGE=-1", "DBAlias=..%252FTestDb", "Database alias &#39;..%2FTestDb&#39; refused: not a plain file name"},
      {"PAGE=-1", "DBAlias=Test%25G1", "Database alias &#39;Test%G1&#39; refused: no such Data Link file"},
      {"PAGE=-1", "DBAlias=Test%2BDb", "Database alias &#39;Test+Db&#39; refused: no such Data Link file"},
      {"PAGE=-1", "DBAlias=Nowhere", "Database alias &#39;Nowhere&#39; refused: no such Data Link file"},
  };
  // A DBAlias cookie that names no database is bad input too: the same
  // plain 400 page, naming the cookie (it was a page error, HTTP 500).
  for (const Case& c : failing) {
    const HttpAnswer a = site.Post("/BondList.asp", c.form, c.cookies);
    EXPECT_EQ(a.status, 400) << c.message << ": " << a.body;
    EXPECT_NE(a.body.find("of the field DBAlias cannot be used"), std::string::npos) << c.message;
    EXPECT_NE(a.body.find(c.message), std::string::npos) << a.body;
    EXPECT_TRUE(ListedIssues(a.body).empty()) << c.message;
  }

  // Requests the list answers normally: a page below the first shows the
  // first; a caption in another case is no button.
  struct Shown {
    const char* form;
    int page;
    int firstYear;
  };
  const Shown shown[] = {
      {"PAGE=0&SUBMITBTN=Prior", 0, 2000},
      {"PAGE=-5&SUBMITBTN=Next", 0, 2000},
      {"PAGE=1&SUBMITBTN=next", 1, 2020},
      {"PAGE=1&SUBMITBTN=NEXT", 1, 2020},
      {"PAGE=1&SUBMITBTN=Prior+", 1, 2020},
  };
  for (const Shown& s : shown) {
    const HttpAnswer a = site.Post("/BondList.asp", s.form);
    ASSERT_EQ(a.status, 200) << s.form << ": " << a.body;
    EXPECT_EQ(ListedIssues(a.body), Keys("ISS", s.firstYear, 20)) << s.form;
    EXPECT_NE(a.body.find(PagingForm(s.page, s.page > 0, true)), std::string::npos) << s.form;
  }

  // The host still serves after every failure.
  EXPECT_EQ(site.Post("/BondList.asp", "PAGE=-1").status, 200);
}

// ---- Secure Mode -------------------------------------------------------------

// ACME-2005-A, TOWN-2010-B and the logins of the issue page tests (ACME:
// ann@acme.gov, bob@acme.gov; MASTER: boss@site.org; BLANK: blank
// addresses), plus a login and two issues of O'BRIEN.
void SeedSecureSite(TestDataFolder& f) {
  pages_test::SeedIssues(f);
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "O'BRIEN"}, {"SResolver", 1}, {"AMiscDesc1", "pat@obrien.org"}});
  f.Insert("bondmstr", {{"AIssuerCd", "O'BRIEN"}, {"SDatedYr", 2001}, {"ABondId", "A"}});
  f.Insert("bondmstr", {{"AIssuerCd", "O'BRIEN"}, {"SDatedYr", 2002}, {"ABondId", "A"}});
}

TEST(BondListSecureTest, LoginWritesSignedCookiesAndListsTheIssuerOnly) {
  ServedSite site(SeedSecureSite, kSecureSettings);
  // The password typed in lower case logs in as its upper-case form.
  const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=acme");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ListedIssues(a.body), (std::vector<std::string>{"ACME-2005-A"}));
  EXPECT_NE(a.body.find(PagingForm(0, false, false)), std::string::npos) << a.body;

  const std::string email = SetCookie(a, "UserEMail");
  const std::string issuer = SetCookie(a, "IssuerCd");
  const std::string token = SetCookie(a, "LoginToken");
  EXPECT_EQ(CookiePair(email), "UserEMail=UserEMail=ann%40acme.gov") << a.head;
  EXPECT_EQ(CookiePair(issuer), "IssuerCd=IssuerCd=ACME") << a.head;
  EXPECT_FALSE(token.empty()) << a.head;
  for (const std::string& c : {email, issuer, token}) {
    EXPECT_NEAR(ExpiresInSeconds(c), kDay, 120) << c;
  }
  // The secret was created in the settings file and shows in no answer.
  EXPECT_EQ(a.body.find("SECRET"), std::string::npos);

  // With these cookies the issue pages serve the issuer's issue and refuse
  // any other.
  const std::string login = "DBAlias=TestDb; " + CookiePair(email) + "; " + CookiePair(issuer) + "; " +
                            CookiePair(token);
  const HttpAnswer own = site.Get("/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A", login);
  EXPECT_NE(own.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << own.body;
  const HttpAnswer other = site.Get("/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B", login);
  EXPECT_EQ(MethodAnswer(other), InvalidLoginPage(MainPageUrl));

  // An address typed with blanks around it logs in (the check trims it),
  // and its cookies open the issue pages as well.
  const HttpAnswer blanks = site.Post("/secure.asp", "PAGE=-1&UserID=+ann%40acme.gov+&Pass=ACME");
  EXPECT_EQ(ListedIssues(blanks.body), (std::vector<std::string>{"ACME-2005-A"}));
  const std::string blanksLogin = "DBAlias=TestDb; " + CookiePair(SetCookie(blanks, "UserEMail")) + "; " +
                                  CookiePair(SetCookie(blanks, "IssuerCd")) + "; " +
                                  CookiePair(SetCookie(blanks, "LoginToken"));
  const HttpAnswer blanksOwn = site.Get("/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A", blanksLogin);
  EXPECT_NE(blanksOwn.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << blanksLogin;

  EXPECT_EQ(CookiePair(SetCookie(blanks, "UserEMail")), "UserEMail=UserEMail=ann%40acme.gov");

  // An issuer code with an apostrophe is an ordinary value.
  const HttpAnswer quoted = site.Post("/secure.asp", "PAGE=-1&UserID=pat%40obrien.org&Pass=o%27brien");
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  EXPECT_EQ(ListedIssues(quoted.body), (std::vector<std::string>{"O%27BRIEN-2001-A", "O%27BRIEN-2002-A"}));
}

TEST(BondListSecureTest, RefusedLoginsExpireTheCookiesAndShowNoRows) {
  ServedSite site(SeedSecureSite, kSecureSettings);
  struct Case {
    const char* target;
    const char* form;
    const char* why;
  };
  const Case cases[] = {
      {"/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=TOWN", "wrong password"},
      {"/secure.asp", "PAGE=-1&UserID=eve%40evil.org&Pass=ACME", "unknown address"},
      {"/secure.asp", "PAGE=-1", "no login fields"},
      {"/BondList.asp", "PAGE=0", "the paging form posted back"},
      {"/secure.asp?UserID=ann%40acme.gov&Pass=ACME", "PAGE=-1", "login in the query string"},
      {"/secure.asp", "PAGE=-1&UserID=&Pass=BLANK", "empty address against blank columns"},
      {"/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=ACME%27+OR+%271%27%3D%271", "SQL in the password"},
      {"/secure.asp", "PAGE=-1&UserID=%27+OR+1%3D1+--&Pass=%27%3B+DROP+TABLE+bondmstr%3B+--", "SQL in both"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Post(c.target, c.form);
    ASSERT_EQ(a.status, 200) << c.why << ": " << a.body;
    EXPECT_TRUE(ListedIssues(a.body).empty()) << c.why;
    EXPECT_NE(a.body.find(InvalidLoginPage(MainPageUrl) + PagingForm(0, false, false)), std::string::npos)
        << c.why << ": " << a.body;
    for (const char* name : {"UserEMail", "IssuerCd", "LoginToken"}) {
      const std::string cookie = SetCookie(a, name);
      EXPECT_FALSE(cookie.empty()) << c.why << ": " << name;
      EXPECT_NEAR(ExpiresInSeconds(cookie), -kDay, 120) << c.why << ": " << cookie;
    }
  }
  // The table is still there after the SQL texts.
  EXPECT_EQ(ListedIssues(site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=ACME").body),
            (std::vector<std::string>{"ACME-2005-A"}));
}

// A login ID is compared as the form gave it, decoded once by the host.
// Before: it was decoded a second time, so a "%" in it answered HTTP 500
// ("Invalid hex digit in URL", a stderr line per request), a "+" became a
// blank, and an ID encoded twice logged in.
TEST(BondListSecureTest, LoginIdIsComparedAsPosted) {
  ServedSite site(
      [](TestDataFolder& f) {
        SeedSecureSite(f);
        f.Insert("MailAddr",
                 {{"STyp", 0}, {"AId", "PLUS"}, {"SResolver", 1}, {"AMiscDesc1", "sam+bonds@plus.org"},
                  {"Av2MiscDesc2", "50%off@plus.org"}});
        f.Insert("bondmstr", {{"AIssuerCd", "PLUS"}, {"SDatedYr", 2003}, {"ABondId", "A"}});
      },
      kSecureSettings);
  const struct {
    const char* userId;  // as posted, URL-encoded
    const char* pass;
    bool in;
  } cases[] = {
      {"ann%40acme.gov", "ACME", true},
      {"ann%2540acme.gov", "ACME", false},  // encoded twice
      {"a%25zz", "ACME", false},            // a bare "%" in the ID
      {"ann%25", "ACME", false},
      {"%25", "ACME", false},
      {"%", "ACME", false},  // not even encoded once
      {"sam%2Bbonds%40plus.org", "PLUS", true},
      {"sam+bonds%40plus.org", "PLUS", false},  // the form's "+" is a blank
      {"50%25off%40plus.org", "PLUS", true},
      {"50%2525off%40plus.org", "PLUS", false},
  };
  testing::internal::CaptureStderr();
  for (const char* page : {"/secure.asp", "/BondList.asp"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(page) + " UserID=" + c.userId);
      const HttpAnswer a = site.Post(page, std::string("PAGE=-1&UserID=") + c.userId + "&Pass=" + c.pass);
      ASSERT_EQ(a.status, 200) << a.body;
      const std::vector<std::string> listed = ListedIssues(a.body);
      if (c.in) {
        EXPECT_FALSE(listed.empty()) << a.body;
        EXPECT_NE(SetCookies(a)["LoginToken"], "") << a.head;
      } else {
        EXPECT_TRUE(listed.empty()) << a.body;
        EXPECT_NE(a.body.find(InvalidLoginPage(MainPageUrl)), std::string::npos) << a.body;
        EXPECT_EQ(SetCookies(a)["LoginToken"], "") << a.head;
      }
    }
  }
  // A refused login is the visitor's affair: nothing on stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BondListSecureTest, OneIssuerWithManyIssuesShowsItsFirstHundred) {
  ServedSite site(
      [](TestDataFolder& f) {
        f.Insert("MailAddr", {{"STyp", 0}, {"AId", "BIG"}, {"SResolver", 1}, {"AMiscDesc1", "cfo@big.gov"}});
        // Another issuer's rows before, between and after BIG's.
        AddIssues(f, "AAA", 1900, 30);
        AddIssues(f, "BIG", 1800, 75);
        AddIssues(f, "ZZZ", 1900, 30);
        AddIssues(f, "BIG", 1875, 75);
      },
      kSecureSettings);
  const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=cfo%40big.gov&Pass=big");
  ASSERT_EQ(a.status, 200) << a.body;
  // Source: 150 BIG issues with years 1800-1949, in key order; the first 100.
  EXPECT_EQ(ListedIssues(a.body), Keys("BIG", 1800, 100));
  EXPECT_NE(a.body.find(PagingForm(0, false, false)), std::string::npos);
  EXPECT_EQ(a.body.find("Value=\"Next\""), std::string::npos);
}

TEST(BondListSecureTest, MasterAccount) {
  const auto seed = [](TestDataFolder& f) {
    SeedSecureSite(f);
    AddIssues(f, "ISS", 2000, 120);
  };
  {
    ServedSite site(seed, kMasterSettings);
    const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=boss%40site.org&Pass=master");
    ASSERT_EQ(a.status, 200) << a.body;
    // All issuers in key order (ACME, ISS, O'BRIEN, TOWN): the first 100 rows.
    std::vector<std::string> expected{"ACME-2005-A"};
    for (const auto& k : Keys("ISS", 2000, 99)) expected.push_back(k);
    EXPECT_EQ(ListedIssues(a.body), expected);
    EXPECT_EQ(CookiePair(SetCookie(a, "IssuerCd")), "IssuerCd=IssuerCd=MASTER");

    // The master login is served every issue.
    const std::string login = "DBAlias=TestDb; " + CookiePair(SetCookie(a, "UserEMail")) + "; " +
                              CookiePair(SetCookie(a, "IssuerCd")) + "; " + CookiePair(SetCookie(a, "LoginToken"));
    const HttpAnswer town = site.Get("/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B", login);
    EXPECT_NE(town.body.find(pages_test::TownPage("TestDb")), std::string::npos) << town.body;

    // Another address with the master code is an ordinary login (and fails).
    const HttpAnswer other = site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=MASTER");
    EXPECT_NE(other.body.find(InvalidLoginPage(MainPageUrl)), std::string::npos);
  }
  {
    // Without its MailAddr row the master account fails like any login.
    ServedSite site(
        [&](TestDataFolder& f) {
          AddIssues(f, "ISS", 2000, 5);
          f.Insert("MailAddr", {{"STyp", 0}, {"AId", "ACME"}, {"SResolver", 1}, {"AMiscDesc1", "ann@acme.gov"}});
        },
        kMasterSettings);
    const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=boss%40site.org&Pass=MASTER");
    EXPECT_TRUE(ListedIssues(a.body).empty());
    EXPECT_NE(a.body.find(InvalidLoginPage(MainPageUrl)), std::string::npos);
  }
  {
    // A master setting without its code means no master account: the login
    // is an ordinary one of issuer MASTER, which has no issues.
    ServedSite site(seed, kSecureSettings + "[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\nMASTERCODE=\n");
    const HttpAnswer a = site.Post("/secure.asp", "PAGE=-1&UserID=boss%40site.org&Pass=MASTER");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(ListedIssues(a.body).empty()) << a.body;
    EXPECT_EQ(a.body.find(InvalidLoginPage(MainPageUrl)), std::string::npos);
  }
}

TEST(BondListSecureTest, IssuePagesRefuseLoginCookiesTheBondListDidNotSign) {
  ServedSite site(SeedSecureSite, kSecureSettings);
  const HttpAnswer ann = site.Post("/secure.asp", "PAGE=-1&UserID=ann%40acme.gov&Pass=ACME");
  const HttpAnswer bob = site.Post("/secure.asp", "PAGE=-1&UserID=bob%40acme.gov&Pass=ACME");
  const std::string annToken = CookiePair(SetCookie(ann, "LoginToken"));
  const std::string bobToken = CookiePair(SetCookie(bob, "LoginToken"));
  ASSERT_FALSE(annToken.empty()) << ann.head;

  const std::string email = "UserEMail=UserEMail%3Dann%40acme.gov";
  const std::string acme = "IssuerCd=IssuerCd%3DACME";
  struct Case {
    std::string cookies;
    const char* why;
  };
  const Case cases[] = {
      {"DBAlias=TestDb; " + email + "; " + acme, "no token"},
      {"DBAlias=TestDb; " + email + "; " + acme + "; LoginToken=", "empty token"},
      {"DBAlias=TestDb; " + email + "; " + acme + "; LoginToken=4102444800." + std::string(64, '0'),
       "made-up token"},
      {"DBAlias=TestDb; " + email + "; IssuerCd=IssuerCd%3DTOWN; " + annToken, "issuer code edited"},
      {"DBAlias=TestDb; UserEMail=UserEMail%3Dbob%40acme.gov; " + acme + "; " + annToken, "address edited"},
      {"DBAlias=TestDb; " + email + "; " + acme + "; " + bobToken, "another login's token"},
      {"DBAlias=TestDb; UserEMail=UserEMail%3Dboss%40site.org; IssuerCd=IssuerCd%3DMASTER; " + annToken,
       "forged master login"},
  };
  const char* pages[] = {"/Production.asp", "/BondStats.asp", "/MtyDebtSvc.asp", "/BondDiscDoc.asp",
                         "/DebtSvcSched.asp"};
  const std::string acmeKey = "?AIssuerCd=ACME&SDatedYr=2005&ABondId=A&DSVDate=C";
  const std::string townKey = "?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B&DSVDate=C";
  std::vector<std::string> unbuilt;
  for (const std::string page : pages) {
    const HttpAnswer probe = site.Get(page + acmeKey, cases[0].cookies);
    if (probe.body.find("not yet available") != std::string::npos) {
      unbuilt.push_back(page);
      continue;
    }
    for (const Case& c : cases) {
      const HttpAnswer a = site.Get(page + acmeKey, c.cookies);
      EXPECT_EQ(a.status, 200) << page << ", " << c.why;
      EXPECT_EQ(MethodAnswer(a), InvalidLoginPage(MainPageUrl)) << page << ", " << c.why;
    }
    // The genuine login of ACME asking for another issuer's issue.
    const HttpAnswer other = site.Get(page + townKey, "DBAlias=TestDb; " + email + "; " + acme + "; " + annToken);
    EXPECT_EQ(MethodAnswer(other), InvalidLoginPage(MainPageUrl)) << page << " for TOWN";
  }
  // The genuine login of the same visitor is served.
  const HttpAnswer served = site.Get("/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A",
                                     "DBAlias=TestDb; " + email + "; " + acme + "; " + annToken);
  EXPECT_NE(served.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << served.body;
  if (!unbuilt.empty()) {
    std::string list;
    for (const auto& p : unbuilt) list += " " + p;
    GTEST_SKIP() << "pages not built yet, not checked:" << list;
  }
}

}  // namespace
