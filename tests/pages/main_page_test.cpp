// The main page's fragments, the database choice and the maturity
// pass-through, in the open mode and in Secure Mode.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/errors.h"
#include "core/page_helpers.h"
#include "pages/db_select.h"
#include "pages/mty_range.h"
#include "pages/orvel_web_sql.h"
#include "pages/page_frame.h"
#include "platform/os/clock.h"
#include "tests/pages/page_harness.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using pages_test::CallPage;
using platform::asp::Request;
using platform::asp::Response;

// Component appears in no parameter, so it can't be deduced and each caller names it, while Method
// comes from the argument. The response is returned whole, so a test can look at its body, cookies
// and redirect. If the page throws, the exception passes through and no response comes back, which
// the refused alias test relies on.
template <typename Component, typename Method>
Response Call(Method method, Request request = Request()) {
  Response response;
  CallPage<Component>(request, response, method);
  return response;
}

// Returns the first cookie of that name, or null when the page set none, so callers assert on the
// pointer before they use it. The pointer leads into r's own cookies: keep the response in a named
// variable for as long as it is used.
const platform::asp::ResponseCookie* FindCookie(const Response& r, const std::string& name) {
  for (const auto& c : r.cookies()) {
    if (c.first == name) return &c.second;
  }
  return nullptr;
}

// Google Test builds a new fixture for each test, so Data Link files and settings written by one
// test don't show up in another's folder.
class MainPageTest : public ::testing::Test {
 protected:
  MainPageTest() : folder_(DbEngine::kSQLite) {}
  // The text is the whole settings file, not an addition. Tests that loop over both modes call
  // this again on the same folder before each page call.
  void Settings(const std::string& text) { folder_.WriteFile("Tavrin.ini", text); }
  TestDataFolder folder_;
};

TEST_F(MainPageTest, SwitchingFragmentsInBothModes) {
  struct Case {
    const char* customVsn;
    const char* open;
    const char* close;
    const char* form;
  };
  // Secure Mode needs exactly ZQV once the surrounding blanks are gone: " ZQV " turns it on, while
  // other letter case, a longer value or an empty one leaves the open mode. The opening and
  // closing marks must switch together, or the HTML comment would swallow the rest of the page or
  // leave a stray end mark.
  const Case cases[] = {
      {" ZQV ", "<!--", "-->", "<form action=\"secure.asp\" method=\"post\">"},
      {"zqv", "", "", "<form action=\"BondList.asp\" method=\"post\">"},
      {"ZQVX", "", "", "<form action=\"BondList.asp\" method=\"post\">"},
      {"", "", "", "<form action=\"BondList.asp\" method=\"post\">"},
  };
  for (const Case& c : cases) {
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=") + c.customVsn + "\n");
    EXPECT_EQ(Call<TOrvelWebSQL>(&TOrvelWebSQL::CustomOpenComment).body(), c.open) << c.customVsn;
    EXPECT_EQ(Call<TOrvelWebSQL>(&TOrvelWebSQL::CustomCloseComment).body(), c.close) << c.customVsn;
    EXPECT_EQ(Call<TOrvelWebSQL>(&TOrvelWebSQL::BondListLinkSwitch).body(), c.form) << c.customVsn;
  }
}

TEST_F(MainPageTest, EveryVisitDropsTheSelectionAndMarksTheDatabaseUnchanged) {
  // With the clock held still, the expiry checks below compare against a known instant instead of
  // the time of the run.
  platform::ScopedFixedClock clock({2024, 3, 1, 12, 0, 0});
  for (const char* customVsn : {"ZQV", ""}) {
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=") + customVsn + "\n");
    const Response r = Call<TOrvelWebSQL>(&TOrvelWebSQL::CustomOpenComment);
    const auto* slxn = FindCookie(r, "SlxnCriteria");
    ASSERT_NE(slxn, nullptr);
    ASSERT_TRUE(slxn->expires().has_value());
    // An expiry in the past is how a browser is told to delete a cookie.
    EXPECT_LT(*slxn->expires(), platform::NowUtc());
    const auto* changed = FindCookie(r, "DBChanged");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->value(), "False");
    ASSERT_TRUE(changed->expires().has_value());
    EXPECT_GT(*changed->expires(), platform::NowUtc());
  }
}

TEST_F(MainPageTest, OrgNameIsEscapedAndStampsTheLastTransactionDate) {
  platform::ScopedFixedClock clock({2024, 3, 1, 12, 0, 0});
  Settings("[USERNAME]\nUSERNAME=Smith & <Sons>\n");
  // The ampersand of an entity must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
  EXPECT_EQ(Call<TOrvelWebSQL>(&TOrvelWebSQL::OrgName).body(), "Smith &amp; &lt;Sons&gt;");
  // Read only after the call above, because OrgName itself writes the date; the fixed clock makes
  // it 20240301.
  std::ifstream in(folder_.path() + "/Tavrin.ini");
  const std::string ini((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(ini.find("LASTTRANDATE=20240301"), std::string::npos) << ini;
}

TEST_F(MainPageTest, OptionListNamesEveryDataLinkLastListedFirst) {
  // The folder already holds TestDb.UDL; listing order ignores letter case.
  folder_.WriteFile("a.udl", "");
  folder_.WriteFile("B.UDL", "");
  folder_.WriteFile("x.udl.UDL", "");
  folder_.WriteFile("q\"z.udl", "");
  folder_.WriteFile("notes.txt", "");
  // Ascending without regard to case the names are a, B, q"z, TestDb, x, and the page lists them
  // backwards. A case-sensitive order would put B and TestDb before a. The doubled suffix of
  // x.udl.UDL goes entirely, and notes.txt is left out.
  EXPECT_EQ(Call<TOrvelWebSQL>(&TOrvelWebSQL::GetOptionList).body(),
            "<OPTION VALUE=\"x\">x</OPTION>"
            "<OPTION VALUE=\"TestDb\">TestDb</OPTION>"
            "<OPTION VALUE=\"q&quot;z\">q&quot;z</OPTION>"
            "<OPTION VALUE=\"B\">B</OPTION>"
            "<OPTION VALUE=\"a\">a</OPTION>");
  EXPECT_EQ(DataLinkOptionList({}), "");
}

TEST_F(MainPageTest, SetDbStoresThePostedAliasAndReturnsToTheMainPage) {
  // A named alias is taken only if its Data Link file exists; the empty alias needs none.
  folder_.WriteFile("Other Db.UDL", "");
  for (const char* customVsn : {"ZQV", ""}) {
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=") + customVsn + "\n");
    for (const char* alias : {"Other Db", ""}) {
      Request request;
      request.AddForm("DBAlias", alias);
      const Response r = Call<TDBSelect>(&TDBSelect::SetDB, request);
      ASSERT_TRUE(r.redirect().has_value());
      EXPECT_EQ(*r.redirect(), "./OrvelWebSQL.asp");
      EXPECT_EQ(r.body(), "");
      const auto* stored = FindCookie(r, "DBAlias");
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->value(), alias);
      EXPECT_TRUE(stored->expires().has_value());
      const auto* changed = FindCookie(r, "DBChanged");
      ASSERT_NE(changed, nullptr);
      EXPECT_EQ(changed->value(), "True");

      // The next data page reads the stored alias back (the empty one as
      // the default database).
      Request next;
      next.AddCookie("DBAlias", stored->value());
      // The first character of an empty alias is zero, which selects the default name here.
      EXPECT_EQ(PageDbAlias(next), *alias ? alias : "CalderixMainDb");
    }
  }
}

// Before, an alias without a Data Link file was stored, and every page
// after it failed. It is refused on the database page: no cookie, no
// redirect, a bad request naming DBAlias; the main page keeps the
// previous choice.
TEST_F(MainPageTest, SetDbRefusesAnAliasWithoutItsDataLinkFile) {
  // One plain name without a file, and two that hold path characters.
  for (const char* alias : {"Nowhere", "../TestDb", "Test:Db"}) {
    Request request;
    request.AddForm("DBAlias", alias);
    // A valid earlier choice in the request must not make up for the bad posted one.
    request.AddCookie("DBAlias", "TestDb");
    Response r;
    try {
      r = Call<TDBSelect>(&TDBSelect::SetDB, request);
      ADD_FAILURE() << alias << " was taken";
    } catch (const ERequestValueError& e) {
      EXPECT_EQ(e.field(), "DBAlias");
      EXPECT_EQ(e.value(), alias);
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
  }
}

TEST_F(MainPageTest, PassThroughQueryStringInBothModes) {
  struct Case {
    const char* issuer;
    const char* year;
    const char* id;
    const char* written;
  };
  // A null pointer leaves the parameter out of the request; its name is still written, with an
  // empty value. In the last case a space becomes %20, not a plus sign.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "AIssuerCd=&SDatedYr=&ABondId="},
      {"ACME", "2005", "A", "AIssuerCd=ACME&SDatedYr=2005&ABondId=A"},
      // Values that would add fields or leave the link's attribute.
      {"A&B=C", "2005\"><x", "x y", "AIssuerCd=A%26B%3DC&SDatedYr=2005%22%3E%3Cx&ABondId=x%20y"},
  };
  for (const char* customVsn : {"ZQV", ""}) {
    Settings(std::string("[CUSTOMVSN]\nCUSTOMVSN=") + customVsn + "\n");
    for (const Case& c : cases) {
      Request request;
      if (c.issuer) request.AddQuery("AIssuerCd", c.issuer);
      if (c.year) request.AddQuery("SDatedYr", c.year);
      if (c.id) request.AddQuery("ABondId", c.id);
      EXPECT_EQ(Call<TMtyRange>(&TMtyRange::GenPassThroughQueryString, request).body(), c.written);
    }
  }
  // Each value is cut to 255 characters before it is passed on.
  Request longer;
  // The letter a needs no percent encoding, so the 255 characters kept are also 255 characters
  // written.
  longer.AddQuery("AIssuerCd", std::string(300, 'a'));
  EXPECT_EQ(Call<TMtyRange>(&TMtyRange::GenPassThroughQueryString, longer).body(),
            "AIssuerCd=" + std::string(255, 'a') + "&SDatedYr=&ABondId=");
}

}  // namespace
