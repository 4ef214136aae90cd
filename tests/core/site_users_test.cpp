// Site users, fee types, the Secure Mode login check and the file listing,
// on every test engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/site_users.h"
#include "core/working_state.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;
using orvel_test::Fields;

// Tests insert rows through folder(), call Open() to bind dm_ to that folder's alias, then run a
// loader and check the shared records it fills, such as DebtSvcRow or UserSettings. Those records
// are not members of the fixture, so SetUp resets them to keep one test's values out of the next.
class SiteUsersTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so this one has to stop by
    // itself before it goes on.
    if (IsSkipped()) return;
    ResetWorkingRecords();
    InitIssue();
    InitDebtSvcWork(true);
  }
  void Open() { OpenWebData(folder().alias(), dm_); }
  void SetIssue(const std::string& issuer, int year, const std::string& id) {
    IssueHdr.AIssuerCd = issuer;
    IssueHdr.SDatedYr = static_cast<int16_t>(year);
    IssueHdr.ABondId = id;
  }
  // Builds a fee row whose other values follow from seq: 30 gives the description "Fee 30" and an
  // LDumInt1 of 31, which the loader returns as SFeePd. The year 2005 and bond "A" are fixed, so
  // SetIssue must name the same two for the row to be found. pct is in percent, while the loader
  // stores a fraction.
  void AddFee(const std::string& issuer, int seq, double pct, Fields extra = {}, int fieldTyp = 4) {
    Fields f = {{"AIssuerCd", issuer},
                {"SDatedYr", 2005},
                {"ABondID", "A"},
                {"SFieldTyp", fieldTyp},
                {"ISeqNum", seq},
                {"ADesc", "Fee " + std::to_string(seq)},
                {"NPct", pct},
                {"LDumInt1", seq + 1},
                {"ADumCd1", "TRUSTEE"},
                {"ADumCd2", "prin"},
                {"BDumBool1", true}};
    // A column named in extra now occurs twice in f. The tests count on the later value winning,
    // as when "ADMIN" replaces "TRUSTEE".
    f.insert(f.end(), extra.begin(), extra.end());
    folder().Insert("MiscData", f);
  }
  // The defaults, type 0 and resolver 1, are the pair the login check accepts; a test passes other
  // values to get a row that must be refused.
  void AddLogin(const std::string& code, const std::string& mail1, const std::string& mail2, int typ = 0,
                int resolver = 1) {
    folder().Insert("MailAddr", {{"STyp", typ}, {"AId", code}, {"SResolver", resolver},
                                 {"AMiscDesc1", mail1}, {"Av2MiscDesc2", mail2}, {"AOrgName", "Town"}});
  }
  TWebDataModule1 dm_;
};

// ---- Fee types ---------------------------------------------------------------

TEST_P(SiteUsersTest, NoFeeRowsResetsTheSlots) {
  // Neither row may match: this one differs in the issuer, the next only in its field type, 3
  // instead of 4.
  AddFee("OTHER", 1, 1.0);
  AddFee("ACME", 1, 1.0, {}, 3);  // another field type
  Open();
  SetIssue("ACME", 2005, "A");
  // Leftovers as from an issue loaded earlier; a load that finds no rows must still clear them.
  DebtSvcRow.SFeeCount = 4;
  DebtSvcRow.AFeeDesc[2] = "stale";
  DebtSvcRow.BFeeInclSw[1] = true;
  LoadFeeTypes(dm_);
  EXPECT_EQ(DebtSvcRow.SFeeCount, 0);
  EXPECT_FALSE(DebtSvcRow.BFeesCombinedSw);
  // Slots count from 1, and an unused slot holds period 1, not 0.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(DebtSvcRow.SFeePd[k], 1);
    EXPECT_TRUE(DebtSvcRow.AFeeDesc[k].empty());
    EXPECT_FALSE(DebtSvcRow.BFeeInclSw[k]);
    EXPECT_EQ(DebtSvcRow.NFeePct[k], 0.0);
  }
}

TEST_P(SiteUsersTest, ThreeFeeRowsInSequenceOrder) {
  // Inserted as 30, 10, 20, so slots in the order 10, 20, 30 can only come from sorting by
  // ISeqNum.
  AddFee("ACME", 30, 3.0);
  AddFee("ACME", 10, 12.5, {{"ADumCd1", "ADMIN"}, {"ADumCd2", "   "}});
  // Covers both cuts and the empty basis at once: 70 characters of description become 60, and the
  // 11 letters of the type code become 8.
  AddFee("ACME", 20, 2.0, {{"ADesc", std::string(70, 'd')}, {"ADumCd1", "REMARKETING"}, {"ADumCd2", ""}});
  Open();
  SetIssue("ACME", 2005, "A");
  LoadFeeTypes(dm_);
  ASSERT_EQ(DebtSvcRow.SFeeCount, 3);
  EXPECT_EQ(DebtSvcRow.IFeeSeqNum[1], 10);
  EXPECT_EQ(DebtSvcRow.IFeeSeqNum[2], 20);
  EXPECT_EQ(DebtSvcRow.IFeeSeqNum[3], 30);
  EXPECT_DOUBLE_EQ(DebtSvcRow.NFeePct[1], 0.125);  // 12.5 / 100
  EXPECT_EQ(DebtSvcRow.AFeeTypCd[1].str(), "ADMIN");
  EXPECT_EQ(DebtSvcRow.AFeeCalcBasis[1].str(), "admin");  // blank basis: the type code in lower case
  EXPECT_EQ(DebtSvcRow.AFeeTypCd[2].str(), "REMARKET");   // cut to 8
  EXPECT_EQ(DebtSvcRow.AFeeCalcBasis[2].str(), "remarket");
  EXPECT_EQ(DebtSvcRow.AFeeDesc[2].str(), std::string(60, 'd'));
  EXPECT_EQ(DebtSvcRow.AFeeCalcBasis[3].str(), "prin");
  // Sequence 30 was stored with LDumInt1 = 30 + 1.
  EXPECT_EQ(DebtSvcRow.SFeePd[3], 31);
  EXPECT_TRUE(DebtSvcRow.BFeeInclSw[3]);
  EXPECT_TRUE(DebtSvcRow.AFeeDesc[4].empty());
  EXPECT_EQ(DebtSvcRow.SFeePd[5], 1);
  EXPECT_FALSE(DebtSvcRow.BFeesCombinedSw);
}

TEST_P(SiteUsersTest, SevenFeeRowsCombineTheRestIntoSlotFive) {
  for (int i = 1; i <= 7; ++i) AddFee("ACME", i, i * 1.0);
  Open();
  SetIssue("ACME", 2005, "A");
  LoadFeeTypes(dm_);
  // Seven rows match, but the count stops at the five slots there are.
  EXPECT_EQ(DebtSvcRow.SFeeCount, 5);
  EXPECT_TRUE(DebtSvcRow.BFeesCombinedSw);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(DebtSvcRow.AFeeDesc[k].str(), "Fee " + std::to_string(k));
    EXPECT_DOUBLE_EQ(DebtSvcRow.NFeePct[k], k / 100.0);
  }
  EXPECT_EQ(DebtSvcRow.AFeeDesc[5].str(), "All of ther fees combined ");
  EXPECT_EQ(DebtSvcRow.AFeeDesc[5].size(), 26u);
  // 5, 6 and 7 percent add up to 0.18.
  EXPECT_DOUBLE_EQ(DebtSvcRow.NFeePct[5], 0.05 + 0.06 + 0.07);  // rows 5, 6 and 7
  EXPECT_EQ(DebtSvcRow.IFeeSeqNum[5], 5);  // the other fields keep row 5
  EXPECT_EQ(DebtSvcRow.SFeePd[5], 6);
}

TEST_P(SiteUsersTest, FeeFilterTakesTheKeyLiterally) {
  // A quote would end an SQL string early if the key were pasted in unescaped. Further down, "O%"
  // would find both rows if the key were used as a LIKE pattern, so a count of 0 shows a plain
  // comparison.
  AddFee("O'K", 1, 1.0);
  AddFee("O_K", 2, 2.0);
  Open();
  SetIssue("O'K", 2005, "A");
  LoadFeeTypes(dm_);
  EXPECT_EQ(DebtSvcRow.SFeeCount, 1);
  SetIssue("O%", 2005, "A");
  LoadFeeTypes(dm_);
  EXPECT_EQ(DebtSvcRow.SFeeCount, 0);
}

// ---- Site users ---------------------------------------------------------------

TEST_P(SiteUsersTest, LoadUserSettingsIgnoresLetterCase) {
  folder().Insert("UserData", {{"AUserStrId", "AbC"}, {"AShortStr1", "SECRET123"}, {"AUserName", "Bidder One"},
                               {"BRptOpt2Sw", true}});
  Open();
  // The lookup finds "AbC" from "abc" and then puts the stored spelling back into the record.
  UserSettings.UserStrId = "abc";
  ASSERT_TRUE(LoadUserSettings(dm_));
  EXPECT_EQ(UserSettings.UserStrId.str(), "AbC");
  EXPECT_EQ(UserSettings.UserPassword.str(), "SECRET12");  // cut to 8
  EXPECT_EQ(UserSettings.LoginUserName.str(), "Bidder One");
  EXPECT_TRUE(UserSettings.BRptOpt2Sw);

  // The record still holds the first user's data here, so the empty password and name below show
  // that a failed lookup clears them.
  UserSettings.UserStrId = "X'Y";
  EXPECT_FALSE(LoadUserSettings(dm_));
  EXPECT_TRUE(UserSettings.UserPassword.empty());
  EXPECT_TRUE(UserSettings.LoginUserName.empty());
  EXPECT_TRUE(UserSettings.BRptOpt2Sw);  // not reset
  EXPECT_EQ(UserSettings.UserStrId.str(), "X'Y");
}

// ---- Secure Mode login ---------------------------------------------------------

TEST_P(SiteUsersTest, LoginCheckTable) {
  AddLogin("ABCDEFGHIJ", "treasurer@town.gov", "clerk@town.gov");
  AddLogin("ACME", "", "second@acme.com");
  AddLogin("O'K", "ok@ok.org", "");
  // Address and code of this row and the next are right in the table below, so only the type or
  // the resolver can cause the refusal.
  AddLogin("WRONGTYPE", "w@w.org", "", 1, 1);
  AddLogin("WRONGRES", "r@r.org", "", 0, 2);
  Open();
  struct Case {
    std::string email, code;
    bool ok;
  } cases[] = {
      {"treasurer@town.gov", "ABCDEFGHIJ", true},
      // This used to pass on its first 10 characters and so grant the issues
      // of issuer ABCDEFGHIJKL to the login of ABCDEFGHIJ.
      {"treasurer@town.gov", "ABCDEFGHIJKL", false},
      {"  TREASURER@Town.GOV  ", "ABCDEFGHIJ", true},  // blanks and case
      // The address is compared as given: the host decoded it once, and an
      // address still encoded is another text.
      {"treasurer%40town.gov", "ABCDEFGHIJ", false},
      {"clerk@town.gov", "ABCDEFGHIJ", true},          // second column
      {"second@acme.com", "ACME", true},               // only the second column
      {"second@acme.com", "acme", true},               // the row search ignores case
      {"other@town.gov", "ABCDEFGHIJ", false},
      {"treasurer@town.gov", "ABCDEFGHI", false},
      {"treasurer@town.gov", "NOPE", false},
      {"", "ACME", false},    // the blank first column opens nothing
      {"   ", "O'K", false},  // nor the blank second column
      {"ok@ok.org", "O'K", true},
      {"ok@ok.org", "O%", false},
      {"w@w.org", "WRONGTYPE", false},
      {"r@r.org", "WRONGRES", false},
  };
  // All cases share one dm_, so a refusal right after an accepted login also shows that no earlier
  // success carries over.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckUserLogin(c.email, c.code, dm_), c.ok) << c.email << " / " << c.code;
  }
}

// Before: the address was URL-decoded again, so "%" made the check throw
// (a page failing with HTTP 500), "+" became a blank and an address encoded
// twice matched.
TEST_P(SiteUsersTest, AddressIsNotDecodedAgain) {
  AddLogin("ACME", "a@acme.com", "sam+bonds@acme.com");
  AddLogin("PCT", "50%off@pct.org", "");
  Open();
  const struct {
    const char* email;
    const char* code;
    bool ok;
  } cases[] = {
      {"a%zz@acme.com", "ACME", false},
      {"a%4", "ACME", false},
      {"%", "ACME", false},
      {"a%40acme.com", "ACME", false},  // encoded once more than the form gave it
      {"sam+bonds@acme.com", "ACME", true},
      {"sam bonds@acme.com", "ACME", false},
      {"50%off@pct.org", "PCT", true},
      {"50%25off@pct.org", "PCT", false},
  };
  for (const auto& c : cases) {
    // Starts false for each case: if the call throws, the assignment never happens, and a case
    // expecting true fails below as well.
    bool ok = false;
    EXPECT_NO_THROW(ok = CheckUserLogin(c.email, c.code, dm_)) << c.email;
    EXPECT_EQ(ok, c.ok) << c.email << " / " << c.code;
  }
}

TEST_P(SiteUsersTest, KeptAddressesChangeOnlyWhenARowIsFound) {
  AddLogin("ACME", "a@acme.com", "b@acme.com");
  Open();
  // The hit has to come first: it fills MailAddrLogin, and the miss after it must leave those
  // addresses in place.
  ASSERT_TRUE(LocateMailAddr(0, "ACME", 1, dm_));
  EXPECT_FALSE(LocateMailAddr(0, "NONE", 1, dm_));
  EXPECT_EQ(std::string(MailAddrLogin.AMiscDesc1.str().substr(0, 10)), "a@acme.com");
}

TEST_P(SiteUsersTest, ListFilesOfTheDataFolder) {
  std::vector<std::string> list;
  ListFiles(folder().path() + "/*.udl", 63, list);
  // The lower-case pattern finds an upper-case extension, so letter case is ignored in the match.
  EXPECT_EQ(list, (std::vector<std::string>{"TestDb.UDL"}));
  folder().WriteFile("Second.udl", folder().udl_text());
  // ListFiles appends to the list it is given, as the "kept" entry below shows, so the first
  // result must be cleared.
  list.clear();
  // A backslash before the pattern works like the slash above. The result is sorted because the
  // test does not rely on the order of the listing.
  ListFiles(folder().path() + "\\*.udl", 63, list);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"Second.udl", "TestDb.UDL"}));
  std::vector<std::string> none = {"kept"};
  ListFiles(folder().path() + "/*.xyz", 63, none);
  EXPECT_EQ(none, (std::vector<std::string>{"kept"}));
}

// Runs each TEST_P above once per engine; without it they would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(Engines, SiteUsersTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
