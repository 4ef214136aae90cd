// The page frame (alias, data module, Secure Mode gates, issue key) and the
// Bond Production Report, called as the host calls a component.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/login_token.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/page_frame.h"
#include "pages/production.h"
#include "platform/os/clock.h"
#include "tests/pages/issue_seed.h"
#include "tests/pages/page_harness.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::Fields;
using orvel_test::TestDataFolder;
using pages_test::AcmePage;
using pages_test::CallPage;
using pages_test::SeedIssues;
using pages_test::TownPage;
using platform::ado::Date;
using platform::asp::Request;
using platform::asp::Response;

// ---- Harness ---------------------------------------------------------------

struct Answer {
  Response response;
  std::string body() const { return response.body(); }
};

// Builds the query that names an issue by issuer, dated year and id, plus the cookie that picks
// the database. The year stays text so that tests can send values that are no number. An empty
// alias sends no cookie at all, which is how the default database is reached.
Request IssueRequest(const std::string& issuer, const std::string& year, const std::string& id,
                     const std::string& alias = "TestDb") {
  Request r;
  r.AddQuery("AIssuerCd", issuer);
  r.AddQuery("SDatedYr", year);
  r.AddQuery("ABondId", id);
  if (!alias.empty()) r.AddCookie("DBAlias", alias);
  return r;
}

// Takes its own copy of the request because CallPage binds non-const references; tests can
// therefore pass the temporary that IssueRequest returns. If the page throws, the exception passes
// through and the response is lost, so tests that check what was written before a failure call
// CallPage with a Response of their own.
std::string Production(Request request) {
  Response response;
  CallPage<TProduction>(request, response, &TProduction::BondProductionReport);
  return response.body();
}

// Adds the login cookies as the bond list writes them (items keyed by their
// own names) and, when `sign`, their token under the site's secret.
void AddLogin(Request& r, const std::string& email, const std::string& issuer, bool sign = true,
              std::chrono::seconds valid_for = std::chrono::hours(1)) {
  r.AddCookie("UserEMail", "UserEMail=" + email);
  r.AddCookie("IssuerCd", "IssuerCd=" + issuer);
  if (sign) {
    // The token covers the same address and issuer as the two cookies above, with an expiry of now
    // plus `valid_for`. A negative `valid_for` gives a token that has already run out.
    r.AddCookie(std::string(kLoginTokenCookie),
                MakeLoginToken(EnsureLoginSecret(), email, issuer, platform::NowUtc() + valid_for));
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own seeded
// SQLite folder, and settings written by one test don't reach the next.
class ProductionPageTest : public ::testing::Test {
 protected:
  ProductionPageTest() : folder_(DbEngine::kSQLite) { SeedIssues(folder_); }
  void Settings(const std::string& text) { folder_.WriteFile("Tavrin.ini", text); }
  TestDataFolder folder_;
};

// ---- The report ------------------------------------------------------------

TEST_F(ProductionPageTest, GoldenPageOfAnIssueWithACalledMaturity) {
  // The whole body is compared, so any change to the page's markup, order or figures shows up
  // here.
  EXPECT_EQ(Production(IssueRequest("ACME", "2005", "A")), AcmePage("TestDb"));
}

TEST_F(ProductionPageTest, KeyFoundIgnoringCaseShowsTheStoredIssue) {
  // The header key is the stored one; the maturity rows match as the issue did.
  EXPECT_EQ(Production(IssueRequest("acme", "2005", "a")), AcmePage("TestDb"));
}

TEST_F(ProductionPageTest, UnknownKeyAnswersNotFoundAndNothingOfAnEarlierIssue) {
  const std::string notFound =
      "<HTML><HEAD><TITLE>Bond Production Report : TestDb</TITLE></HEAD><BODY>"
      "<H1 ALIGN=CENTER>Bond Issue Not Found</H1><P ALIGN=CENTER>(ACME-2006-A)</P>"
      "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT>"
      "</FORM></BODY></HTML>";
  // Load ACME first on this thread, without the host's reset in between.
  ASSERT_EQ(Production(IssueRequest("ACME", "2005", "A")), AcmePage("TestDb"));
  // Only the year differs from the seeded ACME-2005-A, so a lookup that matched on issuer and id
  // alone would wrongly find an issue here.
  EXPECT_EQ(Production(IssueRequest("ACME", "2006", "A")), notFound);

  // The query's text is escaped on the not-found page.
  const std::string body = Production(IssueRequest("<b>\"x\"", "1", "&"));
  // The key is printed as issuer-year-id in parentheses, with each part escaped: the issuer's
  // angle brackets and quotes and the id's ampersand become entities, while the joining hyphens
  // stay.
  EXPECT_NE(body.find("(&lt;b&gt;&quot;x&quot;-1-&amp;)"), std::string::npos) << body;
  // Finding the escaped key isn't enough; this also rules out a raw copy of the issuer elsewhere
  // on the page.
  EXPECT_EQ(body.find("<b>"), std::string::npos);
}

TEST_F(ProductionPageTest, AliasFromTheCookieIsEscapedInTheTitle) {
  // A second Data Link file whose name needs escaping, for the same database.
  folder_.WriteFile("A&B.UDL", folder_.udl_text());
  // The cookie carries the raw name, which has to match the Data Link file just written. Only the
  // title shows it escaped, so the expected page is built with the escaped form.
  const std::string body = Production(IssueRequest("TOWN", "2010", "B", "A&B"));
  EXPECT_EQ(body, TownPage("A&amp;B"));
}

TEST_F(ProductionPageTest, DatedYearThatIsNoSixteenBitNumberFailsBeforeWriting) {
  // Covers empty text, letters, blanks on either side, a fraction, doubled signs, the first value
  // beyond each end of the range (32768 and -32769), a number too long even for 64 bits, and 2005
  // in hexadecimal.
  const char* rejected[] = {"", "abc", "2005 ", " 2005", "20.5", "+-5", "++5", "-+5", "32768", "-32769", "99999999999999999999",
                            "0x7D5"};
  for (const char* year : rejected) {
    Request request = IssueRequest("ACME", year, "A");
    Response response;
    EXPECT_THROW(CallPage<TProduction>(request, response, &TProduction::BondProductionReport), EConvertError)
        << "SDatedYr: '" << year << "'";
    // The response is declared outside the call, so it survives the throw and shows that the year
    // is converted before any output.
    EXPECT_TRUE(response.body().empty()) << year;
  }
  struct Accepted {
    const char* text;
    int16_t value;
  };
  // One leading plus sign and leading zeros are accepted, and so are both ends of the 16-bit
  // range.
  for (const Accepted& a : {Accepted{"2005", 2005}, Accepted{"+2005", 2005}, Accepted{"-32768", -32768},
                            Accepted{"32767", 32767}, Accepted{"007", 7}}) {
    // Calls the conversion directly, so no issue has to be stored for years such as -32768.
    EXPECT_EQ(RequestInt16(a.text, "SDatedYr"), a.value) << a.text;
  }
}

TEST_F(ProductionPageTest, AliasThatOpensNoDatabaseFailsBeforeWriting) {
  // TestDb by itself opens, so the second entry fails because of the path in front of the name.
  for (const char* alias : {"NoSuchDb", "../TestDb", "x/y"}) {
    Request request = IssueRequest("ACME", "2005", "A", alias);
    Response response;
    EXPECT_THROW(CallPage<TProduction>(request, response, &TProduction::BondProductionReport), EDatabaseError)
        << alias;
    EXPECT_TRUE(response.body().empty());
  }
}

// ---- Frame: cookies and alias ----------------------------------------------

TEST(PageFrame, CookieTextIsWhatFollowsTheFirstEquals) {
  struct Case {
    const char* sent;  // nullptr: no such cookie
    const char* read;
  };
  // Only the first equals sign splits the text: "a=b=c" gives "b=c", and "=x" gives "x". Text
  // without one is returned whole, and a missing cookie reads the same as an empty one.
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"plain", "plain"}, {"UserEMail=ann@acme.gov", "ann@acme.gov"},
                        {"a=b=c", "b=c"}, {"=x", "x"}, {"x=", ""}};
  for (const Case& c : cases) {
    Request r;
    if (c.sent) r.AddCookie("C", c.sent);
    EXPECT_EQ(CookieText(r, "C"), c.read) << (c.sent ? c.sent : "(none)");
  }
}

TEST(PageFrame, EmptyOrMissingAliasCookieGivesTheDefaultAlias) {
  Request none;
  EXPECT_EQ(PageDbAlias(none), "CalderixMainDb");
  Request empty;
  empty.AddCookie("DBAlias", "");
  EXPECT_EQ(PageDbAlias(empty), "CalderixMainDb");
  Request plus;
  plus.AddCookie("DBAlias", "My+Db");  // not URL-decoded on the data pages
  EXPECT_EQ(PageDbAlias(plus), "My+Db");
}

TEST(PageFrameDefault, PageWithoutAliasCookieOpensTheDefaultDatabase) {
  TestDataFolder folder(DbEngine::kSQLite, "CalderixMainDb");
  SeedIssues(folder);
  // The empty last argument leaves the alias cookie out, so the page has to find this folder's
  // database by the default alias, which then also appears in the title.
  EXPECT_EQ(Production(IssueRequest("ACME", "2005", "A", "")), AcmePage("CalderixMainDb"));
}

// ---- Secure Mode gates -----------------------------------------------------

const std::string kSecurityError =
    "<HTML><HEAD><TITLE>Security Error</TITLE></HEAD><BODY><H1 ALIGN=CENTER>Invalid User ID/Password</H1>"
    "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT>"
    "</FORM></BODY></HTML>";

TEST_F(ProductionPageTest, OnlyExactlyZqvAfterTrimmingIsSecureMode) {
  struct Case {
    const char* customVsn;
    bool secure;
  };
  // Blanks and tabs around the value are dropped, but letter case, a longer word and a blank
  // inside it each keep the site in the open mode.
  const Case cases[] = {{"ZQV", true}, {" ZQV ", true}, {"\tZQV", true}, {"zqv", false},
                        {"ZQVX", false}, {"ZQ V", false}, {"", false}};
  for (const Case& c : cases) {
    // The file is rewritten within one running process, so each case also shows that the next
    // request follows the changed setting.
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=") + c.customVsn + "\n");
    EXPECT_EQ(SecureModeInForce(), c.secure) << "'" << c.customVsn << "'";
    // An issue page without any login cookie.
    EXPECT_EQ(Production(IssueRequest("ACME", "2005", "A")), c.secure ? kSecurityError : AcmePage("TestDb"))
        << "'" << c.customVsn << "'";
    // A closed page.
    Response closed;
    // The gate returns true and writes nothing when the page may go on. In Secure Mode it returns
    // false, having already written the complete refusal page.
    EXPECT_EQ(PassClosedPageGate(closed), !c.secure);
    EXPECT_EQ(closed.body(), c.secure ? SecureModePage(MainPageUrl) : "") << "'" << c.customVsn << "'";
  }
  // No settings file at all: the open mode.
  std::filesystem::remove(folder_.path() + "/Tavrin.ini");
  EXPECT_FALSE(SecureModeInForce());
}

TEST_F(ProductionPageTest, CookieLoginDecidesWhichIssuesAreServed) {
  Settings(
      "[CUSTOMVSN]\nCUSTOMVSN= ZQV \n"
      "[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\nMASTERCODE=MASTER\n");
  struct Case {
    const char* what;
    std::string email, issuerCd;
    bool sign;
    const char* askedIssuer;
    const char* askedYear;
    const char* askedId;
    bool served;
  };
  // Each refused row breaks one condition. Addresses match whatever their case and outer blanks,
  // and the asked issuer may differ in case from the login's code, but the code must match in
  // full: ACME doesn't open ACMEX. A blank address never logs in, even where the login row is
  // blank too. The master code has to match exactly, so "master" is refused with the right
  // address.
  const Case cases[] = {
      {"own issue", "ann@acme.gov", "ACME", true, "ACME", "2005", "A", true},
      {"second address of the row", "bob@acme.gov", "ACME", true, "ACME", "2005", "A", true},
      {"address in other case, blanks around", " ANN@Acme.gov ", "ACME", true, "ACME", "2005", "A", true},
      {"issue code asked in other case", "ann@acme.gov", "ACME", true, "acme", "2005", "A", true},
      {"issue of another issuer", "ann@acme.gov", "ACME", true, "TOWN", "2010", "B", false},
      {"longer code sharing the prefix", "ann@acme.gov", "ACME", true, "ACMEX", "2005", "A", false},
      {"login cookies without their token", "ann@acme.gov", "ACME", false, "ACME", "2005", "A", false},
      {"unknown address", "eve@acme.gov", "ACME", true, "ACME", "2005", "A", false},
      {"empty address against a blank login row", "", "BLANK", true, "ACME", "2005", "A", false},
      {"blank address against a blank login row", "  ", "BLANK", true, "ACME", "2005", "A", false},
      {"no login row for the code", "ann@acme.gov", "NOPE", true, "NOPE", "2005", "A", false},
      {"master account, any issuer", "boss@site.org", "MASTER", true, "TOWN", "2010", "B", true},
      {"master code in other case is no master", "boss@site.org", "master", true, "TOWN", "2010", "B", false},
  };
  for (const Case& c : cases) {
    Request r = IssueRequest(c.askedIssuer, c.askedYear, c.askedId);
    AddLogin(r, c.email, c.issuerCd, c.sign);
    const std::string body = Production(r);
    if (c.served) {
      EXPECT_NE(body.find("Bond Production Report</font>"), std::string::npos) << c.what;
    } else {
      // A refusal is compared as a whole page, so every cause gives the same answer and nothing of
      // the issue leaks into it. Served rows only look for the report heading, because they ask
      // for different issues.
      EXPECT_EQ(body, kSecurityError) << c.what;
    }
  }
}

TEST_F(ProductionPageTest, EditedOrExpiredLoginCookiesAreRefused) {
  Settings("[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  {
    // A visitor of TOWN edits the IssuerCd cookie to ACME's code.
    Request r = IssueRequest("ACME", "2005", "A");
    // The cookies are set by hand because AddLogin would sign the very values it writes, and here
    // the two must disagree: the cookie says ACME while the token was made for TOWN.
    r.AddCookie("UserEMail", "UserEMail=ann@acme.gov");
    r.AddCookie("IssuerCd", "IssuerCd=ACME");
    r.AddCookie(std::string(kLoginTokenCookie),
                MakeLoginToken(EnsureLoginSecret(), "ann@acme.gov", "TOWN", platform::NowUtc() + std::chrono::hours(1)));
    EXPECT_EQ(Production(r), kSecurityError);
  }
  {
    Request r = IssueRequest("ACME", "2005", "A");
    // Address, issuer and secret are all right; the token ended one second ago, so its age is the
    // only reason for the refusal.
    AddLogin(r, "ann@acme.gov", "ACME", true, std::chrono::seconds(-1));
    EXPECT_EQ(Production(r), kSecurityError);
  }
  {
    // A token made under another secret.
    Request r = IssueRequest("ACME", "2005", "A");
    r.AddCookie("UserEMail", "UserEMail=ann@acme.gov");
    r.AddCookie("IssuerCd", "IssuerCd=ACME");
    // Address, issuer and lifetime equal those of a good login, so only the secret used for the
    // token can cause the refusal.
    r.AddCookie(std::string(kLoginTokenCookie), MakeLoginToken(std::string(64, '0'), "ann@acme.gov", "ACME",
                                                               platform::NowUtc() + std::chrono::hours(1)));
    EXPECT_EQ(Production(r), kSecurityError);
  }
}

TEST_F(ProductionPageTest, WithoutMasterSettingsNoLoginIsTheMaster) {
  // The MASTER login row exists, but the settings name no master account.
  for (const char* master : {"", "[MASTERACCOUNT]\nMASTERUSERID=\nMASTERCODE=\n",
                             "[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\n"}) {
    // The three endings are no master section, both values empty, and an address without a code.
    // An unset value must not count as a match.
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=ZQV\n") + master);
    Request r = IssueRequest("ACME", "2005", "A");
    // The token is properly signed for this pair, so the login fails for lack of a configured
    // master and not for a bad token.
    AddLogin(r, "boss@site.org", "MASTER");
    EXPECT_EQ(Production(r), kSecurityError) << master;
  }
}

TEST_F(ProductionPageTest, RefusedLoginAsksNothingAboutTheIssue) {
  // An unknown key gets the Security Error page, not the not-found page, so
  // a refused visitor cannot probe which issues exist.
  Settings("[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  Request r = IssueRequest("TOWN", "1999", "Z");
  // The login is good for ACME, but the request asks for TOWN with a year and id that aren't
  // stored. The issuer check has to answer before the issue is looked up.
  AddLogin(r, "ann@acme.gov", "ACME");
  EXPECT_EQ(Production(r), kSecurityError);
}

// ---- Concurrency -----------------------------------------------------------

TEST_F(ProductionPageTest, ConcurrentRequestsForDifferentIssuesEachGetTheirOwn) {
  // Both expected pages are built before the threads start and are only read afterwards, so they
  // can be shared without a lock.
  const std::string acme = AcmePage("TestDb");
  const std::string town = TownPage("TestDb");
  constexpr int kThreads = 8;
  constexpr int kRounds = 15;
  // Sized up front so that each thread writes only to its own slot and the vector never grows
  // while threads run.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, which holds because all threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Neighbouring threads start on different issues and every thread alternates: thread 0
        // asks for ACME, TOWN, ACME, while thread 1 asks for TOWN, ACME, TOWN. Data left from the
        // thread's previous request or taken from another thread would therefore show as the wrong
        // page.
        const bool isAcme = (t + i) % 2 == 0;
        const std::string body =
            isAcme ? Production(IssueRequest("ACME", "2005", "A")) : Production(IssueRequest("TOWN", "2010", "B"));
        if (body != (isAcme ? acme : town)) {
          // Keeps the first mismatch with the start of its body and ends this thread; the others
          // go on.
          failures[t] = "thread " + std::to_string(t) + " round " + std::to_string(i) + ": " + body.substr(0, 400);
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Checked after the joins, so the slots are complete and the assertions run on the test's own
  // thread.
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
}

}  // namespace
