// The five bid pages served by the real HTTP host with the real component
// library, walked as a browser walks them (its cookies kept and sent back):
// a bid through the five pages, each page in each sale state, invalid bid
// values and the return to the coupon rates, the bidder's identity, a TIC
// that cannot be found, and the bid list.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/page_helpers.h"
#include "platform/ado/value.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::Browser;
using orvel_test::DbEngine;
using orvel_test::Form;
using orvel_test::HttpAnswer;
using orvel_test::MethodAnswer;
using orvel_test::ServedSite;
using orvel_test::SetCookies;
using orvel_test::TestDataFolder;

bool Has(const HttpAnswer& a, const std::string& text) { return a.body.find(text) != std::string::npos; }

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The settings of a site whose sale of issue BID-2005-A is in `status`. The
// login secret is part of the file, so rewriting the file keeps it.
std::string Settings(const std::string& status, const std::string& openLook = "Y", bool secure = false,
                     const std::string& issuer = "BID") {
  std::string s = "[USERNAME]\nUSERNAME=Test County\n[LOGINTOKEN]\nSECRET=" + kSecret + "\n";
  s += "[INTERNETADDONOPS]\nBONDSALESTATUS=" + status + "\nOPENLOOK=" + openLook +
       "\nBONDSALEISSUER=" + issuer + "\nBONDSALEDATEDYR=2005\nBONDSALESUFFIX=A\n";
  if (secure) s += "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";
  return s;
}

// Three maturities of 100,000 due 01/01/2006, 2007 and 2008, dated and
// delivered 01/01/2005 on the semiannual cycle: no accrued interest, so a
// bid at par with one coupon c for all has a TIC of exactly c.
void SeedIssue(TestDataFolder& f) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  for (int y = 2006; y <= 2008; ++y) issue.maturities.emplace_back(TDateRec{y, 1, 1}, 100000.0, 0.04);
  pages_test::StoreIssue(f, issue, {"BID", 2005, "A"});
  f.Insert("UserData", {{"AUserStrId", "ABC"}, {"AShortStr1", "Secret1"}, {"AUserName", "Alpha & Sons"}});
  f.Insert("UserData", {{"AUserStrId", "DEF"}, {"AShortStr1", "Other2"}, {"AUserName", "Delta Bank"}});
  f.Insert("UserData", {{"AUserStrId", "ghi"}, {"AShortStr1", "pw3"}, {"AUserName", "Gamma"}});
  f.Insert("UserData", {{"AUserStrId", "NOP"}, {"AShortStr1", ""}, {"AUserName", "No Password"}});
}

// The site of the sale, ACTIVE at first; SetSale rewrites its settings.
class BidSite : public ServedSite {
 public:
  explicit BidSite(DbEngine engine) : ServedSite(engine, SeedIssue, Settings("ACTIVE")) {}
  void SetSale(const std::string& status, const std::string& openLook = "Y", bool secure = false,
               const std::string& issuer = "BID") {
    folder().WriteFile("Tavrin.ini", Settings(status, openLook, secure, issuer));
  }
};

Form Login(const std::string& uid, const std::string& pwd) {
  return {{"SUBMITBTN", "Submit"}, {"UID", uid}, {"PWD", pwd}};
}

Form Bid(const std::vector<std::string>& coupons, const std::string& premium = "0.00",
         const std::string& credEnh = "0.00") {
  Form form;
  for (std::size_t i = 0; i < coupons.size(); ++i) form.push_back({"COUPONRATE" + std::to_string(i + 1), coupons[i]});
  form.push_back({"TOTPREMDISC", premium});
  form.push_back({"CREDENH", credEnh});
  form.push_back({"NUMROWS", std::to_string(coupons.size())});
  form.push_back({"SUBMITBTN", "OK"});
  return form;
}

const std::string kInvalidStatus = "Invalid bond sale status. No bids may be placed.";
const std::string kInvalidBidder = "Invalid User ID/Password. No bids may be placed.";
const std::string kNotFound = "Invalid bond data found in initialization file.<BR><BR>";
const std::string kTicFailed = "The true interest cost of this bid could not be computed, so the bid was not saved.";
const std::string kReturnForm =
    "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT></FORM>";

// The coupon fields of page 2, in order.
std::vector<std::string> ShownCoupons(const HttpAnswer& a) {
  std::vector<std::string> out;
  static const std::regex field("NAME=\"COUPONRATE[0-9]+\" VALUE=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(a.body.begin(), a.body.end(), field); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

class BidPagesTest : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
      GTEST_SKIP() << "ORVEL_TEST_PG is not set; PostgreSQL case skipped";
    }
    site_ = std::make_unique<BidSite>(GetParam());
  }
  void TearDown() override { site_.reset(); }
  BidSite& site() { return *site_; }

  // A browser whose bidder ABC has logged in on page 2 (sale ACTIVE).
  std::unique_ptr<Browser> LoggedIn(const std::string& uid = "ABC", const std::string& pwd = "Secret1") {
    auto b = std::make_unique<Browser>(site());
    const HttpAnswer a = b->Post("/TicBids2.asp", Login(uid, pwd));
    EXPECT_TRUE(Has(a, "<FORM ACTION=\"./TicBids3.asp\" METHOD=\"POST\">")) << a.body;
    return b;
  }

 private:
  std::unique_ptr<BidSite> site_;
};

TEST_P(BidPagesTest, ParBidThroughTheFivePages) {
  Browser browser(site());

  const HttpAnswer offer = browser.Get("/ticbids1.asp");
  ASSERT_EQ(offer.status, 200) << offer.body;
  EXPECT_EQ(MethodAnswer(offer).rfind("<HTML><HEAD><TITLE>True Interest Cost (TIC) / Bid Evaluation : TestDb</TITLE></HEAD>"
                              "<BODY><TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR><TD><TR><TD BGCOLOR=\"NAVY\">"
                              "<FONT COLOR=\"WHITE\"><B>True Interest Cost (TIC) / Bid Evaluation (Page 1)</B>"
                              "</FONT></TD></TR><TR><TD>",
                              0),
            0u)
      << offer.body;
  EXPECT_TRUE(Has(offer, " is currently taking competetive bids on the BID-2005-A bond issue.<BR><BR>The bond "
                         "issue is dated 01/01/2005 with a delivery date of 01/01/2005.<BR>"))
      << offer.body;
  EXPECT_TRUE(Has(offer, "<INPUT TYPE=TEXT NAME=\"UID\"><BR>"));
  EXPECT_TRUE(SetCookies(offer).empty()) << offer.head;

  // Login with the id in lower case after a blank, the password in another
  // case with blanks around it.
  const HttpAnswer rates = browser.Post("/TicBids2.asp", Login(" abc", " SECRET1 "));
  ASSERT_EQ(rates.status, 200) << rates.body;
  EXPECT_TRUE(Has(rates, "<FONT COLOR=\"WHITE\"><B>Coupon Rates</B></FONT>"));
  EXPECT_EQ(ShownCoupons(rates), (std::vector<std::string>{"0.00000", "0.00000", "0.00000"}));
  EXPECT_TRUE(Has(rates, "<TR ALIGN=CENTER BgColor = LightSkyBlue><TD><font face=\"Times New Roman\" size=\"2\">1"
                         "</font></TD><TD><font face=\"Times New Roman\" size=\"2\">100,000.00</font></TD><TD><font "
                         "face=\"Times New Roman\" size=\"2\">01/01/2006</font></TD><TD><font face=\"Times New "
                         "Roman\" size=\"2\">N</font></TD>"))
      << rates.body;
  EXPECT_TRUE(Has(rates, "<INPUT TYPE=HIDDEN NAME=\"TOTPREMDISC\" VALUE=\"0.00\" SIZE=\"12\">"));
  EXPECT_TRUE(Has(rates, "<INPUT TYPE=\"HIDDEN\" NAME=\"NUMROWS\" VALUE=\"3\"></FORM></TABLE></BODY></HTML>"));
  EXPECT_EQ(browser.cookie("UID"), "ABC");
  EXPECT_FALSE(browser.cookie("BidToken").empty());

  const HttpAnswer costs = browser.Post("/TicBids3.asp", Bid({"5", "5.0", "5.000"}));
  ASSERT_EQ(costs.status, 200) << costs.body;
  EXPECT_EQ(MethodAnswer(costs).find("<META"), std::string::npos);
  EXPECT_TRUE(Has(costs, "<INPUT TYPE=HIDDEN NAME=\"COUPONRATE2\" VALUE=\"5.0\">"));
  EXPECT_TRUE(Has(costs, "<INPUT TYPE=HIDDEN NAME=\"NUMROWS\" VALUE=\"3\"><CENTER><INPUT TYPE=\"SUBMIT\" "
                         "NAME=\"SUBMITBTN\" VALUE=\"OK\"></CENTER></FORM></TABLE></BODY></HTML>"));
  EXPECT_EQ(SetCookies(costs).at("ErrorState"), "false");

  const HttpAnswer results = browser.Post("/TicBids4.asp", Bid({"5", "5.0", "5.000"}));
  ASSERT_EQ(results.status, 200) << results.body;
  // Source: a bid at par with a single coupon has a TIC equal to it; the
  // interest is 5 % of 100,000 over 1, 2 and 3 years: 5,000 + 10,000 +
  // 15,000; no accrued interest (delivery on the dated date).
  EXPECT_TRUE(Has(results,
                  "<TABLE BORDER=0 CELLSPACING=5><TR><TD>Bidder Name:</TD><TD>Alpha &amp; Sons</TD></TR>"
                  "<TR><TD>True Interest Cost (TIC):</TD><TD ALIGN=RIGHT>   5.0000000</TD></TR>"
                  "<TR><TD>Total Interest:</TD><TD ALIGN=RIGHT>30,000.00</TD></TR>"
                  "<TR><TD>Total Principal:</TD><TD ALIGN=RIGHT>300,000.00</TD></TR>"
                  "<TR><TD>Total Debt Service:</TD><TD ALIGN=RIGHT>330,000.00</TD></TR>"
                  "<TR><TD>Accrued Interest:</TD><TD ALIGN=RIGHT>0.00</TD></TR><TR><TD>&nbsp</TD><TD></TD></TR>"
                  "<TR><TD>Total Principal:</TD><TD ALIGN=RIGHT>300,000.00</TD></TR>"
                  "<TR><TD>+ Total Premium/Discount:</TD><TD ALIGN=RIGHT>0.00</TD></TR>"
                  "<TR><TD>- Credit Enhancements:</TD><TD ALIGN=RIGHT>0.00</TD></TR>"
                  "<TR><TD>= TIC Target:</TD><TD ALIGN=RIGHT>300,000.00</TD></TR></TABLE>"))
      << results.body;
  EXPECT_TRUE(Has(results, "VALUE=\"View Competitor Bids\">"));
  EXPECT_EQ(SetCookies(results).count("ErrorState"), 0u);

  // Page 2 shows the saved bid to the bidder who logs in again.
  Browser again(site());
  const HttpAnswer saved = again.Post("/TicBids2.asp", Login("ABC", "Secret1"));
  EXPECT_EQ(ShownCoupons(saved), (std::vector<std::string>{"5.00000", "5.00000", "5.00000"}));

  const HttpAnswer list = browser.Post("/TicBids5.asp", {{"SUBMITBTN", "View Competitor Bids"}});
  ASSERT_EQ(list.status, 200) << list.body;
  const std::string row = "<TR ALIGN=CENTER><TD><font face=\"Times New Roman\" size=\"2\">ABC: Alpha &amp; Sons</font>"
                          "</TD><TD><font face=\"Times New Roman\" size=\"2\">   5.0000000</font></TD><TD><font "
                          "face=\"Times New Roman\" size=\"2\">30,000.00</font></TD><TD><font face=\"Times New "
                          "Roman\" size=\"2\">300,000.00</font></TD><TD><font face=\"Times New Roman\" size=\"2\">"
                          "330,000.00</font></TD><TD><font face=\"Times New Roman\" size=\"2\">0.00</font></TD><TD>"
                          "<font face=\"Times New Roman\" size=\"2\">300,000.0000000</font></TD></TR>";
  EXPECT_TRUE(Has(list, row)) << list.body;
  EXPECT_TRUE(Has(list, "</TABLE><CENTER>" + kReturnForm + "</CENTER></TR></TD></TABLE></BODY></HTML>"));

  // Once the sale is closed, page 1 shows the same table as preliminary results.
  site().SetSale("CLOSED");
  const HttpAnswer closed = browser.Get("/ticbids1.asp");
  EXPECT_TRUE(Has(closed, "The bond sale for the BID-2005-A bond issue is now closed."));
  EXPECT_TRUE(Has(closed, row)) << closed.body;
}

// Each page in each sale state. Page 4 posts a valid bid of a bidder who
// logged in while the sale was ACTIVE.
TEST_P(BidPagesTest, EachPageInEachSaleState) {
  struct Case {
    const char* status;
    const char* page1;
    const char* page2;  // answer to ABC's login
    const char* page4;
    const char* page5;
    bool saved;
  };
  const Case cases[] = {
      {"NO-SALE",
       "There are currently no active or pending bond sales for Test County. Please choose another menu option.",
       kInvalidStatus.c_str(), kInvalidStatus.c_str(), kNotFound.c_str(), false},
      {"PRE-SALE", "Would you like to enter a practice bid?", "<B>Hint: Use your browser", kInvalidBidder.c_str(),
       "Access Denied<BR>", false},
      {"CLOSED", "is now closed", kInvalidStatus.c_str(), kInvalidStatus.c_str(), "Access Denied<BR>", false},
      {"active", kNotFound.c_str(), kInvalidStatus.c_str(), kInvalidStatus.c_str(), kNotFound.c_str(), false},
      {"ACTIVE", "Bidders must be pre-approved", "<B>Hint: Use your browser", "True Interest Cost (TIC):",
       "Bidder Name", true},
  };
  auto login = LoggedIn();  // admitted while ACTIVE
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    site().SetSale(c.status);
    Browser visitor(site());
    EXPECT_TRUE(Has(visitor.Get("/ticbids1.asp"), c.page1));
    EXPECT_TRUE(Has(visitor.Post("/TicBids2.asp", Login("ABC", "Secret1")), c.page2));
    const HttpAnswer four = login->Post("/TicBids4.asp", Bid({"4.5", "4.5", "4.5"}));
    EXPECT_TRUE(Has(four, c.page4)) << four.body;
    EXPECT_TRUE(Has(visitor.Get("/TicBids5.asp"), c.page5));
    site().SetSale("ACTIVE");
    EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1")))[0],
              c.saved ? "4.50000" : "0.00000");
  }
  // The bid list needs OPENLOOK exactly "Y".
  site().SetSale("ACTIVE", "y");
  EXPECT_TRUE(Has(Browser(site()).Get("/TicBids5.asp"), "Access Denied<BR>"));
  EXPECT_FALSE(Has(login->Post("/TicBids4.asp", Bid({"4.5", "4.5", "4.5"})), "View Competitor Bids"));
}

TEST_P(BidPagesTest, PracticeBidBeforeTheSale) {
  site().SetSale("PRE-SALE");
  Browser visitor(site());
  const HttpAnswer rates = visitor.Post("/TicBids2.asp", {{"SUBMITBTN", "Yes"}});
  ASSERT_TRUE(Has(rates, "<B>Hint: Use your browser")) << rates.body;
  const std::string id = visitor.cookie("UID");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{3}"))) << id;
  const HttpAnswer four = visitor.Post("/TicBids4.asp", Bid({"5", "5", "5"}));
  EXPECT_TRUE(Has(four, "<TD>Name Unavailable</TD>")) << four.body;
  EXPECT_TRUE(Has(four, "   5.0000000"));
  // No competitor view before the sale is ACTIVE.
  EXPECT_FALSE(Has(four, "View Competitor Bids"));

  // A practice admission does not carry over into the ACTIVE sale.
  site().SetSale("ACTIVE");
  EXPECT_TRUE(Has(visitor.Post("/TicBids4.asp", Bid({"6", "6", "6"})), kInvalidBidder));
}

// Before, a practice id was three random digits whatever they were: it could
// be a pre-approved bidder's id or one with a saved bid, whose bid the
// practice visitor then overwrote.
TEST_P(BidPagesTest, PracticeIdIsNobodysId) {
  site().folder().conn().Begin();
  for (int n = 0; n <= 999; ++n) {
    char id[4];
    std::snprintf(id, sizeof id, "%03d", n);
    if (n != 537 && n != 538) site().folder().Insert("UserData", {{"AUserStrId", std::string(id)}});
  }
  site().folder().conn().Commit();
  site().folder().Insert("Bids", {{"AIssuerCd", "BID"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"ABidderID", "538"},
                                  {"ISeriesNum", 1}});
  site().SetSale("PRE-SALE");
  Browser visitor(site());
  ASSERT_TRUE(Has(visitor.Post("/TicBids2.asp", {{"SUBMITBTN", "Yes"}}), "<B>Hint: Use your browser"));
  EXPECT_EQ(visitor.cookie("UID"), "537");
}

TEST_P(BidPagesTest, LoginRefusals) {
  struct Case {
    const char* uid;
    const char* pwd;
    bool admitted;
  };
  const Case cases[] = {
      {"ABC", "Secret1", true}, {"abcd", "secret1", true},  // looked up as ABC
      {"ABC", "Secret2", false}, {"ABC", "", false},         {"XYZ", "Secret1", false},
      {"", "", false},  // a random id, no password
      {"NOP", "", false},  // a stored empty password admits nobody
  };
  for (const Case& c : cases) {
    Browser b(site());
    const HttpAnswer a = b.Post("/TicBids2.asp", Login(c.uid, c.pwd));
    EXPECT_EQ(Has(a, "<FORM ACTION=\"./TicBids3.asp\""), c.admitted) << c.uid << "/" << c.pwd << ": " << a.body;
    EXPECT_EQ(Has(a, kInvalidBidder), !c.admitted) << c.uid;
    // A refusal leaves the cookies alone.
    EXPECT_EQ(SetCookies(a).count("UID"), c.admitted ? 1u : 0u) << c.uid;
  }
}

// Before, page 4 saved the bid under whatever id the cookie UID held, and
// page 2 showed the saved bid of that id: any visitor could bid as, or read
// the bid of, any bidder by writing the cookie.
TEST_P(BidPagesTest, BidderIdOfTheCookieMustBeSigned) {
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));

  Browser forger(site());
  forger.cookie("UID") = "ABC";
  EXPECT_TRUE(Has(forger.Post("/TicBids4.asp", Bid({"9", "9", "9"})), kInvalidBidder));
  forger.cookie("BidToken") = "12345.00";
  EXPECT_TRUE(Has(forger.Post("/TicBids4.asp", Bid({"9", "9", "9"})), kInvalidBidder));
  // DEF's own token with ABC's id.
  auto def = LoggedIn("DEF", "Other2");
  def->cookie("UID") = "ABC";
  EXPECT_TRUE(Has(def->Post("/TicBids4.asp", Bid({"9", "9", "9"})), kInvalidBidder));
  // The return path of page 2 (no login fields) with the forged id.
  def->cookie("ErrorState") = "coupon";
  const HttpAnswer back = def->Get("/ticbids2");
  EXPECT_TRUE(Has(back, kInvalidBidder)) << back.body;
  EXPECT_TRUE(ShownCoupons(back).empty());

  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))),
            (std::vector<std::string>{"5.00000", "5.00000", "5.00000"}));
}

// The Bids rows saved under `id` (an update that changes nothing counts the
// rows it matched).
int64_t BidRowsOf(TestDataFolder& f, const std::string& id) {
  return f.conn().Execute("UPDATE \"Bids\" SET \"NAccrInt\" = \"NAccrInt\" WHERE \"ABidderID\" = $1",
                          {platform::ado::Value(id)});
}

void RunSql(TestDataFolder& f, const std::string& sql) { f.conn().Execute(sql); }

// Before, a bidder's session outlived the bidder's row: after the password
// was changed in UserData, or the row deleted, the old cookies still saved
// bids (under "Name Unavailable" once the row was gone). The session now
// follows the row, on this host and on any other over the same database.
TEST_P(BidPagesTest, ChangedOrDeletedBidderEndsTheSession) {
  struct Case {
    const char* what;
    const char* sql;  // the change made in UserData after ABC's first bid
    bool ends;
  };
  const Case cases[] = {
      {"password changed", "UPDATE \"UserData\" SET \"AShortStr1\" = 'NewPw9' WHERE \"AUserStrId\" = 'ABC'", true},
      // The login ignores letter case, but the stored password changed.
      {"password retyped", "UPDATE \"UserData\" SET \"AShortStr1\" = 'SECRET1' WHERE \"AUserStrId\" = 'ABC'",
       true},
      {"bidder deleted", "DELETE FROM \"UserData\" WHERE \"AUserStrId\" = 'ABC'", true},
      // Neither a new name nor the same password written again ends it.
      {"name changed", "UPDATE \"UserData\" SET \"AUserName\" = 'Alpha Bank' WHERE \"AUserStrId\" = 'ABC'", false},
      {"password rewritten", "UPDATE \"UserData\" SET \"AShortStr1\" = 'Secret1' WHERE \"AUserStrId\" = 'ABC'",
       false},
  };
  const std::vector<std::string> firstBid{"5.00000", "5.00000", "5.00000"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSql(site().folder(), "DELETE FROM \"Bids\"");
    RunSql(site().folder(), "DELETE FROM \"UserData\" WHERE \"AUserStrId\" = 'ABC'");
    site().folder().Insert("UserData",
                           {{"AUserStrId", "ABC"}, {"AShortStr1", "Secret1"}, {"AUserName", "Alpha & Sons"}});
    auto abc = LoggedIn();
    ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
    ASSERT_EQ(BidRowsOf(site().folder(), "ABC"), 3);

    RunSql(site().folder(), c.sql);

    // Another host over the same database (and data folder, so the same
    // secret) with the same cookies.
    orvel_test::SiteHost other(site().folder());
    ASSERT_TRUE(other.bound()) << other.error();
    Browser elsewhere(other.port(), {{"DBAlias", abc->cookie("DBAlias")},
                                     {"UID", abc->cookie("UID")},
                                     {"BidToken", abc->cookie("BidToken")}});
    for (Browser* b : {abc.get(), &elsewhere}) {
      const HttpAnswer four = b->Post("/TicBids4.asp", Bid({"9", "9", "9"}));
      ASSERT_EQ(four.status, 200) << four.body;
      EXPECT_EQ(Has(four, kInvalidBidder), c.ends) << four.body;
      EXPECT_EQ(Has(four, "   9.0000000"), !c.ends) << four.body;
      EXPECT_FALSE(Has(four, "Name Unavailable")) << four.body;
      // The return path of page 2 refuses the same way, and shows no bid.
      b->cookie("ErrorState") = "coupon";
      const HttpAnswer back = b->Get("/ticbids2");
      EXPECT_EQ(Has(back, kInvalidBidder), c.ends) << back.body;
      EXPECT_EQ(ShownCoupons(back).empty(), c.ends) << back.body;
      b->cookie("ErrorState") = "false";
    }
    // No row written by a refused session: the first bid stands as it was.
    EXPECT_EQ(BidRowsOf(site().folder(), "ABC"), 3);
    const HttpAnswer list = Browser(site()).Get("/TicBids5.asp");
    EXPECT_EQ(Has(list, "   5.0000000"), c.ends) << list.body;
    EXPECT_EQ(Has(list, "   9.0000000"), !c.ends) << list.body;
    EXPECT_EQ(Has(list, "ABC: Alpha Bank"), std::string(c.what) == "name changed") << list.body;
  }
  // The changed password admits a new session at once.
  RunSql(site().folder(), "UPDATE \"UserData\" SET \"AShortStr1\" = 'NewPw9' WHERE \"AUserStrId\" = 'ABC'");
  EXPECT_TRUE(Has(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1")), kInvalidBidder));
  auto renewed = LoggedIn("ABC", "newpw9");
  EXPECT_TRUE(Has(renewed->Post("/TicBids4.asp", Bid({"6", "6", "6"})), "   6.0000000"));
}

// A practice id is bound to having no row: once a bidder is created under
// it, the practice session cannot act for that bidder.
TEST_P(BidPagesTest, PracticeIdThatBecomesABiddersIsRefused) {
  site().SetSale("PRE-SALE");
  Browser visitor(site());
  ASSERT_TRUE(Has(visitor.Post("/TicBids2.asp", {{"SUBMITBTN", "Yes"}}), "<B>Hint: Use your browser"));
  const std::string id = visitor.cookie("UID");
  ASSERT_TRUE(Has(visitor.Post("/TicBids4.asp", Bid({"5", "5", "5"})), "<TD>Name Unavailable</TD>"));
  site().folder().Insert("UserData", {{"AUserStrId", id}, {"AShortStr1", "Fresh1"}, {"AUserName", "New Bank"}});
  EXPECT_TRUE(Has(visitor.Post("/TicBids4.asp", Bid({"7", "7", "7"})), kInvalidBidder));
  // Page 2's return path starts the visitor afresh under another id.
  visitor.cookie("ErrorState") = "coupon";
  const HttpAnswer back = visitor.Get("/ticbids2");
  ASSERT_TRUE(Has(back, "<B>Hint: Use your browser")) << back.body;
  EXPECT_NE(visitor.cookie("UID"), id);
  EXPECT_EQ(ShownCoupons(back), (std::vector<std::string>{"0.00000", "0.00000", "0.00000"}));
}

TEST_P(BidPagesTest, InvalidValuesReturnToTheCouponRates) {
  struct Case {
    std::vector<std::string> coupons;
    const char* premium;
    const char* credEnh;
    const char* errorState;  // "" for a valid bid
  };
  // Source: coupons strictly between 0 and 16 percent; amounts numbers once
  // their commas are removed; a coupon error is reported before a cost error.
  const Case cases[] = {
      {{"16", "5", "5"}, "0", "0", "coupon"},       {{"5", "0", "5"}, "0", "0", "coupon"},
      {{"5", "5", "-1"}, "0", "0", "coupon"},       {{"", "5", "5"}, "0", "0", "coupon"},
      {{"5", "abc", "5"}, "0", "0", "coupon"},      {{"5", "5", "1e999"}, "0", "0", "coupon"},
      {{"5", "5", "0x5"}, "0", "0", "coupon"},      {{"5", "5", "nan"}, "0", "0", "coupon"},
      {{"5", "5", "5"}, "", "0", "cost"},           {{"5", "5", "5"}, "0", "12a", "cost"},
      {{"5", "5", "5"}, "1.2.3", "0", "cost"},      {{"17", "5", "5"}, "x", "0", "coupon"},
      {{"15.99999", "0.01", "5.25"}, "1,234.50", "0.00", ""},
      {{"5", "5", "5"}, "-2,500", "10", ""},
  };
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"4", "4", "4"})), "True Interest Cost (TIC):"));
  std::vector<std::string> saved{"4.00000", "4.00000", "4.00000"};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.coupons[0] + " " + c.coupons[1] + " " + c.coupons[2] + " / " + c.premium + " / " + c.credEnh);
    const HttpAnswer four = abc->Post("/TicBids4.asp", Bid(c.coupons, c.premium, c.credEnh));
    ASSERT_EQ(four.status, 200) << four.body;
    const std::string error = c.errorState;
    if (error.empty()) {
      EXPECT_TRUE(Has(four, "True Interest Cost (TIC):")) << four.body;
      saved = ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1")));
      EXPECT_EQ(saved[0], c.coupons[0] == "15.99999" ? "15.99999" : "5.00000");
      continue;
    }
    EXPECT_EQ(MethodAnswer(four), "<HTML><HEAD><TITLE>Error :TestDb</TITLE><META http-equiv=\"refresh\" "
                          "CONTENT=\"0;URL=./ticbids2\"></HEAD>" +
                              std::string(error == "cost" ? "<BODY>" : ""));
    EXPECT_EQ(abc->cookie("ErrorState"), error);

    // The refresh lands on page 2: the red message and the bid as typed.
    const HttpAnswer back = abc->Get("/ticbids2");
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_TRUE(Has(back, error == "coupon" ? "<FONT COLOR=\"RED\">Invalid coupon rates.<BR>Please enter numerical "
                                              "values greater than 0.0 and less than 16.0</FONT>"
                                            : "<FONT COLOR=\"RED\">Invalid TIC costs.<BR>Please review coupon "
                                              "rates and press \"OK\"</FONT>"))
        << back.body;
    EXPECT_EQ(ShownCoupons(back), c.coupons);
    EXPECT_TRUE(Has(back, std::string("NAME=\"TOTPREMDISC\" VALUE=\"") + c.premium + "\"")) << back.body;
    EXPECT_TRUE(Has(back, std::string("NAME=\"CREDENH\" VALUE=\"") + c.credEnh + "\"")) << back.body;
    // Nothing of the refused bid was saved: a fresh login shows the last
    // valid one.
    EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))), saved);
    EXPECT_EQ(abc->cookie("UID"), "ABC");

    // Page 3 shows its own message for a cost error and resets the state.
    const HttpAnswer three = abc->Post("/TicBids3.asp", Bid(c.coupons, c.premium, c.credEnh));
    EXPECT_EQ(Has(three, "<FONT COLOR=\"RED\">Invalid TIC Costs.<BR>Please enter numerical values.</FONT>"),
              error == "cost");
    EXPECT_EQ(abc->cookie("ErrorState"), "false");
  }
}

TEST_P(BidPagesTest, TicThatCannotBeFoundIsReportedAndNotSaved) {
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"4", "4", "4"})), "True Interest Cost (TIC):"));
  // 300,000 of bonds sold for 100,000: the cost lies far above 16 percent.
  const HttpAnswer four = abc->Post("/TicBids4.asp", Bid({"5", "5", "5"}, "-200,000.00"));
  ASSERT_EQ(four.status, 200) << four.body;
  EXPECT_TRUE(Has(four, kTicFailed)) << four.body;
  EXPECT_FALSE(Has(four, "True Interest Cost (TIC):"));
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))),
            (std::vector<std::string>{"4.00000", "4.00000", "4.00000"}));
}

TEST_P(BidPagesTest, BidListOfTwoBidders) {
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
  auto def = LoggedIn("DEF", "Other2");
  ASSERT_TRUE(Has(def->Post("/TicBids4.asp", Bid({"6", "6", "6"}, "1,000.00")), "True Interest Cost (TIC):"));
  const HttpAnswer list = Browser(site()).Get("/TicBids5.asp");
  const std::size_t first = list.body.find("<TR ALIGN=CENTER><TD><font face=\"Times New Roman\" size=\"2\">ABC: ");
  const std::size_t second =
      list.body.find("<TR ALIGN=CENTER BgColor = LightSkyBlue><TD><font face=\"Times New Roman\" size=\"2\">DEF: "
                     "Delta Bank</font>");
  EXPECT_NE(first, std::string::npos) << list.body;
  EXPECT_NE(second, std::string::npos) << list.body;
  EXPECT_LT(first, second);
  // DEF's own target: 300,000 + 1,000 premium.
  EXPECT_TRUE(Has(list, "301,000.0000000</font></TD></TR></TABLE>")) << list.body;
}

TEST_P(BidPagesTest, CostsPageEscapesAndForwardsQuit) {
  Browser b(site());
  Form form = Bid({"5\"><script>", "5"}, "<b>", "&");
  const HttpAnswer ok = b.Post("/TicBids3.asp", form);
  EXPECT_TRUE(Has(ok, "NAME=\"COUPONRATE1\" VALUE=\"5&quot;&gt;&lt;script&gt;\">")) << ok.body;
  EXPECT_TRUE(Has(ok, "NAME=\"TOTPREMDISC\" VALUE=\"&lt;b&gt;\" SIZE=\"12\">"));
  EXPECT_FALSE(Has(ok, "<script>"));

  form.back().second = "Quit";
  const HttpAnswer quit = b.Post("/TicBids3.asp", form);
  EXPECT_EQ(MethodAnswer(quit).rfind("<META http-equiv=\"refresh\" CONTENT=\"0;URL=./OrvelWebSQL.asp\"><HTML>", 0), 0u)
      << quit.body;
  EXPECT_EQ(b.cookie("ErrorState"), "false");

  // NUMROWS: above 181 counts as 181; not a whole number is a bad request.
  form = Bid({"5"});
  form[3].second = "500";
  const HttpAnswer many = b.Post("/TicBids3.asp", form);
  EXPECT_TRUE(Has(many, "NAME=\"COUPONRATE181\" VALUE=\"\">"));
  EXPECT_FALSE(Has(many, "COUPONRATE182"));
  EXPECT_TRUE(Has(many, "NAME=\"NUMROWS\" VALUE=\"181\">"));
  for (const char* bad : {"x", "2.5", ""}) {
    form[3].second = bad;
    const HttpAnswer refused = b.Post("/TicBids3.asp", form);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_TRUE(Has(refused, "NUMROWS")) << refused.body;
  }
  auto abc = LoggedIn();
  form = Bid({"4", "4", "4"});
  form[5].second = "three";
  // Before, a conversion error on the costs page answered HTTP 500.
  const HttpAnswer three = abc->Post("/TicBids4.asp", form);
  EXPECT_EQ(three.status, 400);
  EXPECT_TRUE(Has(three, "three")) << three.body;
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1")))[0], "0.00000");
}

TEST_P(BidPagesTest, SecureModeClosesEveryBidPage) {
  auto abc = LoggedIn();
  site().SetSale("ACTIVE", "Y", true);
  for (const char* page : {"/ticbids1.asp", "/TicBids2.asp", "/TicBids3.asp", "/TicBids4.asp", "/TicBids5.asp"}) {
    const HttpAnswer a = abc->Post(page, Bid({"5", "5", "5"}));
    EXPECT_EQ(MethodAnswer(a), SecureModePage(MainPageUrl)) << page;
    EXPECT_TRUE(SetCookies(a).empty()) << page;
  }
  site().SetSale("ACTIVE");
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1")))[0], "0.00000");
}

// The settings may spell the sale's issuer in another letter case than the
// issue is stored, and a bidder's stored id may be in lower case: the bid is
// still saved, shown again and listed.
TEST_P(BidPagesTest, KeysInAnotherLetterCase) {
  site().SetSale("ACTIVE", "Y", false, "bid");
  Browser b(site());
  ASSERT_TRUE(Has(b.Post("/TicBids2.asp", Login("GHI", "PW3")), "<B>Hint: Use your browser"));
  EXPECT_EQ(b.cookie("UID"), "ghi");
  ASSERT_TRUE(Has(b.Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ghi", "pw3")))[2], "5.00000");
  EXPECT_TRUE(Has(Browser(site()).Get("/TicBids5.asp"), "ghi: Gamma"));
  ASSERT_TRUE(Has(b.Post("/TicBids4.asp", Bid({"6", "6", "6"})), "   6.0000000"));
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ghi", "pw3")))[2], "6.00000");
}

// Before, a posted id with any password was taken in PRE-SALE: the visitor
// read that bidder's bid and overwrote it under the bidder's name.
TEST_P(BidPagesTest, PreSaleWrongPasswordGetsAPracticeId) {
  site().SetSale("PRE-SALE");
  Browser abc(site());
  ASSERT_TRUE(Has(abc.Post("/TicBids2.asp", Login("ABC", "Secret1")), "<B>Hint: Use your browser"));
  EXPECT_EQ(abc.cookie("UID"), "ABC");
  ASSERT_TRUE(Has(abc.Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
  const std::vector<std::string> abcBid{"5.00000", "5.00000", "5.00000"};

  for (const Form& form : {Login("ABC", "guess"), Login("abc", ""), Login("XYZ", "x")}) {
    Browser visitor(site());
    const HttpAnswer rates = visitor.Post("/TicBids2.asp", form);
    ASSERT_TRUE(Has(rates, "<B>Hint: Use your browser")) << rates.body;
    const std::string id = visitor.cookie("UID");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{3}"))) << id;
    EXPECT_EQ(ShownCoupons(rates), (std::vector<std::string>{"0.00000", "0.00000", "0.00000"}));
    ASSERT_TRUE(Has(visitor.Post("/TicBids4.asp", Bid({"9", "9", "9"})), "<TD>Name Unavailable</TD>"));
  }
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))), abcBid);
}

// Before, a bid session of one alias saved bids into any other database of
// the same data folder.
TEST_P(BidPagesTest, SessionOfAnotherAliasIsRefused) {
  site().folder().WriteFile("Other.UDL", site().folder().udl_text());
  auto abc = LoggedIn();
  abc->cookie("DBAlias") = "Other";
  EXPECT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"9", "9", "9"})), kInvalidBidder));
  abc->cookie("ErrorState") = "coupon";
  EXPECT_TRUE(Has(abc->Get("/ticbids2"), kInvalidBidder));
  abc->cookie("ErrorState") = "false";
  abc->cookie("DBAlias") = "TestDb";
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
  // A session signed for Other is refused in TestDb.
  Browser other(site());
  other.cookie("DBAlias") = "Other";
  ASSERT_TRUE(Has(other.Post("/TicBids2.asp", Login("ABC", "Secret1")), "<B>Hint: Use your browser"));
  other.cookie("DBAlias") = "TestDb";
  EXPECT_TRUE(Has(other.Post("/TicBids4.asp", Bid({"9", "9", "9"})), kInvalidBidder));
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))),
            (std::vector<std::string>{"5.00000", "5.00000", "5.00000"}));
}

// Before, NUMROWS below the number of maturities skipped the checks of the
// others: NUMROWS=0 saved a bid with a TIC of 0, which would rank first.
TEST_P(BidPagesTest, NumRowsMustEqualTheMaturities) {
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"4", "4", "4"})), "   4.0000000"));
  struct Case {
    std::vector<std::string> coupons;
    const char* numRows;
  };
  const Case cases[] = {{{}, "0"}, {{"5"}, "1"}, {{"5", "5"}, "2"}, {{"5", "5", "5", "5"}, "4"},
                        {{"5", "5", "5"}, "2"}, {{"5", "5", "5"}, "181"}, {{"5", "5", "5"}, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numRows);
    Form form = Bid(c.coupons);
    for (auto& [name, value] : form) {
      if (name == "NUMROWS") value = c.numRows;
    }
    abc->cookie("ErrorState") = "false";
    const HttpAnswer four = abc->Post("/TicBids4.asp", form);
    EXPECT_TRUE(Has(four, "CONTENT=\"0;URL=./ticbids2\">")) << four.body;
    EXPECT_EQ(abc->cookie("ErrorState"), "coupon");
    EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))),
              (std::vector<std::string>{"4.00000", "4.00000", "4.00000"}));
  }
}

TEST_P(BidPagesTest, TypedValuesComeBackEscaped) {
  auto abc = LoggedIn();
  const HttpAnswer four = abc->Post("/TicBids4.asp", Bid({"5", "\"><script>x</script>", "5"}, "1,000 & more"));
  EXPECT_EQ(abc->cookie("ErrorState"), "coupon");
  const HttpAnswer back = abc->Get("/ticbids2");
  EXPECT_EQ(back.body.find("<script>"), std::string::npos);
  EXPECT_EQ(ShownCoupons(back), (std::vector<std::string>{"5", "&quot;&gt;&lt;script&gt;x&lt;/script&gt;", "5"}));
  EXPECT_TRUE(Has(back, "NAME=\"TOTPREMDISC\" VALUE=\"1,000 &amp; more\"")) << back.body;
  // Another visitor's return path shows nothing of it.
  Browser stranger(site());
  stranger.cookie("BidEntry") = abc->cookie("BidEntry");
  stranger.cookie("ErrorState") = "coupon";
  EXPECT_TRUE(ShownCoupons(stranger.Get("/ticbids2")).empty());
  // A valid save drops the typed bid.
  abc->cookie("ErrorState") = "false";
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
  abc->cookie("ErrorState") = "cost";
  EXPECT_EQ(ShownCoupons(abc->Get("/ticbids2")), (std::vector<std::string>{"5.00000", "5.00000", "5.00000"}));
}

// Before, PostgreSQL refused such a value and the page answered HTTP 500
// quoting the engine; SQLite answered with the ordinary page.
TEST_P(BidPagesTest, RequestTextThatIsNotUtf8MatchesNothing) {
  Browser b(site());
  const HttpAnswer login = b.Post("/TicBids2.asp", Login("\xFF\xFE", "\xFF"));
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(Has(login, kInvalidBidder)) << login.body;
  const HttpAnswer production = b.Get("/Production.asp?AIssuerCd=%FF&SDatedYr=2005&ABondId=A");
  EXPECT_EQ(production.status, 200) << production.body;
  EXPECT_EQ(production.body.find("PostgreSQL"), std::string::npos);
  const HttpAnswer known = b.Get("/Production.asp?AIssuerCd=BID&SDatedYr=2005&ABondId=A");
  EXPECT_EQ(known.status, 200);
  EXPECT_NE(known.body, production.body);
}

// Before, a save that met a busy database waited on and then failed with
// HTTP 500 quoting the engine ("database is locked").
TEST_P(BidPagesTest, BusyDatabaseGetsATryAgainPage) {
  auto abc = LoggedIn();
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"4", "4", "4"})), "   4.0000000"));
  auto& holder = site().folder().conn();
  holder.Begin();
  if (GetParam() == DbEngine::kPostgreSQL) holder.Execute("LOCK TABLE \"Bids\" IN EXCLUSIVE MODE");
  const HttpAnswer busy = abc->Post("/TicBids4.asp", Bid({"5", "5", "5"}));
  holder.Rollback();
  EXPECT_EQ(busy.status, 200) << busy.body;
  EXPECT_TRUE(Has(busy, "The database is busy. Please try again in a moment.")) << busy.body;
  EXPECT_TRUE(Has(busy, "Your bid was not saved."));
  EXPECT_FALSE(Has(busy, "locked")) << busy.body;
  EXPECT_EQ(ShownCoupons(Browser(site()).Post("/TicBids2.asp", Login("ABC", "Secret1"))),
            (std::vector<std::string>{"4.00000", "4.00000", "4.00000"}));
  ASSERT_TRUE(Has(abc->Post("/TicBids4.asp", Bid({"5", "5", "5"})), "   5.0000000"));
}

INSTANTIATE_TEST_SUITE_P(Engines, BidPagesTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
