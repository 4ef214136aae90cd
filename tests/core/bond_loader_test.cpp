// Opening a database by alias, loading an issue with its derivations, the
// stored debt-service rows, the CUSIP search and the code lookups, on every
// test engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/working_state.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;
using orvel_test::Fields;
using platform::ado::Date;
using platform::ado::Value;

// A bondmstr row of issue (issuer, year, id) with `extra` columns added.
Fields Bond(const std::string& issuer, int year, const std::string& id, Fields extra = {}) {
  // The defaults describe a semiannual issue dated 2005-01-15 with its first coupon on 2005-07-15.
  // LDumBool4 is true so that a stored defeasance schedule is taken as it stands; with false, the
  // loader sets up the first row anew from its call, as
  // SavedScheduleFlagOffSetsUpOnlyTheFirstRowLoaded shows.
  Fields f = {{"AIssuerCd", issuer},        {"SDatedYr", year},
              {"ABondId", id},              {"DDatedDt", Date{2005, 1, 15}},
              {"D1stCpnDt", Date{2005, 7, 15}}, {"SDebtSvcPmtFreq", 3},
              {"SPdsPerYr", 2},             {"LDumBool4", true}};
  // The extra columns go behind the defaults, so an overridden column is in the list twice. Tests
  // that override one, such as PeriodsPerYearByFrequency with its own SDebtSvcPmtFreq, need Insert
  // to let the later entry win.
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

// A MATURITY row of series `series` maturing on `mty` at period `pds`.
Fields Mty(const std::string& issuer, int year, const std::string& id, int series, Date mty, int pds,
           Fields extra = {}) {
  // By default the call period and call tails equal those of the maturity, the price is par and no
  // call date is set, so a plain row adds nothing to the call totals. A test that wants a call
  // passes DCallDt, BCallSw and the like in `extra`.
  Fields f = {{"AIssuerCd", issuer}, {"SDatedYr", year},       {"ABondId", id},
              {"ISeriesNum", series}, {"NPrincipal", 1000000.0}, {"DMtyDt", mty},
              {"SMtyPds", pds},       {"SMtyDaysInTail", 180},   {"SMtyFullDaysInTail", 180},
              {"NCpnRt", 0.05},       {"NCallPrice", 100.0},     {"SCallPds", pds},
              {"SCallDaysInTail", 180}, {"SCallFulldaysInTail", 180}};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

class OpenWebDataTest : public DbEngineTest {};

TEST_P(OpenWebDataTest, OpensEveryTableButTheAllocations) {
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  EXPECT_EQ(dm.ConnectionString, "FILE NAME=" + folder().path() + "/TestDb.UDL");
  for (auto* t : {&dm.BondMast, &dm.Maturity, &dm.NameLkUp, &dm.OrvelDocs, &dm.OrvelDbug, &dm.DebtSvc, &dm.Bids,
                  &dm.UserData, &dm.MiscDataTbl, &dm.MailAddr, &dm.RptHead, &dm.RptDtl}) {
    EXPECT_TRUE(t->Active()) << t->name();
  }
  EXPECT_FALSE(dm.DsvAllocTbl.Active());
}

// The connection string must show the name as the folder spells it, TestDb.UDL, and not the
// caller's "tESTdB": on a file system that tells letter case apart, a path built from the caller's
// text would not open.
TEST_P(OpenWebDataTest, AliasFoundIgnoringLetterCaseUsesTheFolderEntry) {
  TWebDataModule1 dm;
  OpenWebData("tESTdB", dm);
  EXPECT_EQ(dm.ConnectionString, "FILE NAME=" + folder().path() + "/TestDb.UDL");
  EXPECT_TRUE(dm.BondMast.Active());
}

TEST_P(OpenWebDataTest, RefusedAliasesOpenNothing) {
  // A Data Link one folder up, which "../x"-style aliases would reach.
  folder().WriteFile("sub.UDL", folder().udl_text());
  // The list holds path parts, control characters, wildcards, near misses of the real name and an
  // overlong name. The NUL case passes its length, 7, because a plain literal would end at "Test".
  // "\x7f" and "Db" are separate literals because D is a hexadecimal digit and would otherwise
  // join the escape.
  const std::vector<std::string> refused = {
      "",          "../TestDb", "..",         "a/b",        "/tmp/TestDb", "C:TestDb", "x\\y",
      "TestDb\\",  std::string("Test\0Db", 7), "Test\tDb",  "Test\nDb",    "Test\x7f" "Db",
      "NoSuchDb",  "TestDb.UDL", "TestD",     "TestDb ",    "*",           "Test?b",
      std::string(300, 'a')};
  for (const std::string& alias : refused) {
    // A new module for each alias, so that nothing opened for one alias can affect the checks for
    // the next.
    TWebDataModule1 dm;
    EXPECT_THROW(OpenWebData(alias, dm), EDatabaseError) << "alias: " << alias;
    EXPECT_FALSE(dm.ADOConnection.IsOpen()) << "alias: " << alias;
    EXPECT_FALSE(dm.BondMast.Active()) << "alias: " << alias;
  }
}

TEST_P(OpenWebDataTest, DataFolderNotSetIsAnError) {
  // The environment belongs to the whole process, so the variable is put back below before the
  // test ends. EXPECT_THROW, unlike ASSERT_THROW, does not leave the function on failure, so the
  // restoring line is reached either way.
  unsetenv("ORVELWEB_HOME");
  TWebDataModule1 dm;
  EXPECT_THROW(OpenWebData("TestDb", dm), EDatabaseError);
  setenv("ORVELWEB_HOME", folder().path().c_str(), 1);
}

TEST_P(OpenWebDataTest, ReopeningSwitchesDatabases) {
  TWebDataModule1 dm;
  OpenWebData("TestDb", dm);
  // The second call finds the connection and its tables already open and must still succeed.
  // RptDtl is checked because it comes last in the table list above.
  OpenWebData("TestDb", dm);
  EXPECT_TRUE(dm.RptDtl.Active());
}

TEST(OpenWebDataSQLite, DatabaseWithoutTheTablesFailsToOpen) {
  orvel_test::TestDataFolder f(orvel_test::DbEngine::kSQLite);
  f.WriteFile("Empty.UDL", "[oledb]\r\nProvider=SQLite;Data Source=Empty.sqlite\r\n");
  {
    // The block ends the life of this connection before OpenWebData opens the same file. The table
    // x makes the file a real database, so what is tested is the lack of the expected tables, not
    // the lack of a file.
    platform::ado::Connection c;
    platform::ado::OpenOptions create;
    create.create_if_missing = true;
    c.OpenSQLite(f.path() + "/Empty.sqlite", create);
    c.Execute("CREATE TABLE x (a INTEGER)");
  }
  TWebDataModule1 dm;
  EXPECT_THROW(OpenWebData("Empty", dm), EDatabaseError);
}

// A TEST_P suite runs only through an instantiation like this one, once for each engine it lists.
// The plain TEST above stands outside it and names SQLite itself.
INSTANTIATE_TEST_SUITE_P(Engines, OpenWebDataTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

// ---- LoadBond -------------------------------------------------------------

class LoadBondTest : public DbEngineTest {
 protected:
  // The base class goes first because it prepares the database folder and may skip the test. A
  // skip there returns only from the base SetUp, hence the check here. The working records are
  // globals shared by the tests of this process, so they are cleared and given their defaults
  // before each test.
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    ResetWorkingRecords();
    InitIssue();
  }
  // Kept out of SetUp so that a test can insert its rows first and open the tables afterwards.
  void Open() { OpenWebData(folder().alias(), dm_); }
  // LoadBond takes the key from the global IssueHdr, not from arguments. On a miss the key written
  // here stays in the header; on a hit the stored spelling of the key replaces it.
  bool Load(const std::string& issuer, int year, const std::string& id) {
    IssueHdr.AIssuerCd = issuer;
    IssueHdr.SDatedYr = static_cast<int16_t>(year);
    IssueHdr.ABondId = id;
    return LoadBond(dm_);
  }
  TWebDataModule1 dm_;
};

TEST_P(LoadBondTest, MissingIssueChangesNoRecord) {
  folder().Insert("bondmstr", Bond("ACME", 2005, "A", {{"ABondDesc", "Water bonds"}}));
  Open();
  // A marker value: if a miss wrote any part of the description, "before" would be gone. The two
  // loads below each miss by one part of the key, first the id and then the year.
  IssueHdr.ABondDesc = "before";
  EXPECT_FALSE(Load("ACME", 2005, "B"));
  EXPECT_FALSE(Load("ACME", 2006, "A"));
  EXPECT_EQ(IssueHdr.ABondDesc.str(), "before");
  EXPECT_EQ(IssueHdr.AIssuerCd.str(), "ACME");
}

TEST_P(LoadBondTest, KeyMatchesIgnoringLetterCaseAndLoadsTheStoredKey) {
  folder().Insert("bondmstr", Bond("ACME", 2005, "A", {{"ABondDesc", "Water bonds"}}));
  Open();
  ASSERT_TRUE(Load("acme", 2005, "a"));
  EXPECT_EQ(IssueHdr.AIssuerCd.str(), "ACME");
  EXPECT_EQ(IssueHdr.ABondId.str(), "A");
  EXPECT_EQ(IssueHdr.ABondDesc.str(), "Water bonds");
}

TEST_P(LoadBondTest, WildcardsAndApostrophesInTheKeyAreLiterals) {
  folder().Insert("bondmstr", Bond("O'BRIEN", 2005, "A"));
  // ABC and AB are there to be found by mistake: as a LIKE pattern, "A_C" would match ABC, and
  // "A%" would match both.
  folder().Insert("bondmstr", Bond("ABC", 2005, "A"));
  folder().Insert("bondmstr", Bond("AB", 2005, "A"));
  Open();
  EXPECT_TRUE(Load("o'brien", 2005, "A"));
  EXPECT_FALSE(Load("A_C", 2005, "A"));
  EXPECT_FALSE(Load("A%", 2005, "A"));
  EXPECT_FALSE(Load("%", 2005, "%"));
  EXPECT_FALSE(Load("' OR '1'='1", 2005, "A"));
}

TEST_P(LoadBondTest, HeaderDerivations) {
  // Lookup type 0 holds the issuer names. The 70 characters show the cut to 60, and the row is
  // also needed for AOldBondId to be read at all, which happens only when the issuer has a name.
  folder().Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ACME"},
                               {"ALookupDesc", std::string(70, 'N')}});
  folder().Insert("bondmstr",
                  Bond("ACME", 2005, "A",
                       {{"SCredEnhRule", 258},  // low byte 2
                        {"SDayCountRule", 513},  // low byte 1
                        {"ACredEnhTargetChar", "Y"},
                        {"ATICDtChar", "D"},
                        {"AMSRBorSIADayCntStd", ""},  // empty: the default 'M' stays
                        {"IDumLint4", 1500000},
                        {"ADumCd1", "  CODE1  "},
                        {"ADumCd7", " X "},
                        {"ADumCd4", " Y "},  // not trimmed
                        {"ABondDesc", std::string(80, 'D')},
                        {"AOldBondId", ""},
                        {"IDatedDtNum", 1152005},
                        {"SNumOfSeries", 0}}));
  Open();
  ASSERT_TRUE(Load("ACME", 2005, "A"));
  EXPECT_EQ(IssueHdr.SCredEnhRule, 2);
  EXPECT_EQ(IssueHdr.SDayCountRule, 1);
  EXPECT_EQ(IssueHdr.ACredEnhTargetChar, 'Y');
  EXPECT_EQ(IssueHdr.ATICDtChar, 'D');
  EXPECT_EQ(IssueHdr.AMSRBorSIADayCntStd, 'M');
  // The stored whole number is loaded in millions: 1,500,000 becomes 1.5.
  EXPECT_DOUBLE_EQ(IssueHdr.IDumLint4, 1.5);
  EXPECT_EQ(IssueHdr.ADumCd1.str(), "CODE1");
  EXPECT_EQ(IssueHdr.ADumCd7.str(), "X");
  EXPECT_EQ(IssueHdr.ADumCd4.str(), " Y ");
  EXPECT_EQ(IssueHdr.ABondDesc.str(), std::string(60, 'D'));
  EXPECT_EQ(IssueHdr.IssuerName.str(), std::string(60, 'N'));
  // An empty stored id is loaded as three blanks, not as an empty string, so a test for emptiness
  // would not recognise it.
  EXPECT_EQ(IssueHdr.AOldBondId.str(), "   ");
  EXPECT_DOUBLE_EQ(IssueHdr.IDatedDtNum, 1152005.0);
  EXPECT_EQ(IssueHdr.DDatedDt, (TDateRec{2005, 1, 15}));
  // Without a called maturity the date falls back to the first coupon date, 2005-07-15 in the
  // default row.
  EXPECT_EQ(IssueHdr.DLastCallDt, (TDateRec{2005, 7, 15}));  // no maturity called
}

TEST_P(LoadBondTest, TrimmedCodesLoseControlCharactersToo) {
  // Before, only blanks were trimmed: a tab or line end stored around a code stayed in it.
  folder().Insert("bondmstr", Bond("TRIM", 2005, "A",
                                   {{"ADumCd1", "\tC1\r\n"}, {"ADumCd6", " \tC6"}, {"ADumCd8", "C8\t "},
                                    {"ADumCd4", "\tC4"},  // not a trimmed column
                                    {"SNumOfSeries", 0}}));
  Open();
  ASSERT_TRUE(Load("TRIM", 2005, "A"));
  EXPECT_EQ(IssueHdr.ADumCd1.str(), "C1");
  EXPECT_EQ(IssueHdr.ADumCd6.str(), "C6");
  EXPECT_EQ(IssueHdr.ADumCd8.str(), "C8");
  EXPECT_EQ(IssueHdr.ADumCd4.str(), "\tC4");
}

TEST_P(LoadBondTest, OldBondIdIsReadOnlyWithTheIssuerName) {
  folder().Insert("bondmstr", Bond("NONAME", 2005, "A", {{"AOldBondId", "OLD"}}));
  folder().Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "named"}, {"ALookupDesc", "Named Town"}});
  folder().Insert("bondmstr", Bond("NAMED", 2005, "A", {{"AOldBondId", "OLD"}}));
  Open();
  // Markers for the first load, which finds no issuer name and must leave both fields as they
  // were. NONAME has to be loaded first, since loading NAMED overwrites them. The code is stored
  // as "named" to show that the name lookup ignores letter case.
  IssueHdr.AOldBondId = "XYZ";
  IssueHdr.IssuerName = "left";
  ASSERT_TRUE(Load("NONAME", 2005, "A"));
  EXPECT_EQ(IssueHdr.AOldBondId.str(), "XYZ");
  EXPECT_EQ(IssueHdr.IssuerName.str(), "left");
  ASSERT_TRUE(Load("NAMED", 2005, "A"));
  EXPECT_EQ(IssueHdr.AOldBondId.str(), "OLD");
  EXPECT_EQ(IssueHdr.IssuerName.str(), "Named Town");
}

TEST_P(LoadBondTest, PeriodsPerYearByFrequency) {
  // 365/35 and 365/7 to eleven decimals for the day-step codes 6 and 7.
  struct Case {
    int freq;
    int stored;
    double expected;
  } cases[] = {{3, 2, 2.0}, {6, 10, 10.42857142857}, {7, 52, 52.14285714285}, {2, 4, 4.0}, {0, 13, 13.0}};
  // The cases share issuer and id, so each gets a dated year of its own, 2000 to 2004. The counter
  // starts again before the second loop so that each case is matched with its own row.
  int n = 0;
  for (const Case& c : cases) {
    folder().Insert("bondmstr", Bond("F", 2000 + n++, "A", {{"SDebtSvcPmtFreq", c.freq}, {"SPdsPerYr", c.stored}}));
  }
  Open();
  n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(Load("F", 2000 + n++, "A"));
    // The comparison allows only four units in the last place, about 7e-15 near 10. The full
    // quotient 365/35 is about 1.4e-12 above the expected 10.42857142857 and would fail, so the
    // eleven-decimal constants must be kept. For codes 6 and 7 the stored count, 10 or 52, is not
    // used.
    EXPECT_DOUBLE_EQ(IssueHdr.SPdsPerYr, c.expected) << "frequency " << c.freq;
  }
}

TEST_P(LoadBondTest, SeriesCountIsCutTo181) {
  folder().Insert("bondmstr", Bond("BIG", 2005, "A", {{"SNumOfSeries", 200}}));
  for (int i = 1; i <= 182; ++i) {
    // The principal is 1,000 times the series number, so a value tells which row it came from:
    // slot 181 must hold 181,000. Row 182 exists so that the cut is tested against a row that
    // could be loaded.
    folder().Insert("MATURITY", Mty("BIG", 2005, "A", i, Date{2006, 1, 15}, 2, {{"NPrincipal", 1000.0 * i}}));
  }
  Open();
  ASSERT_TRUE(Load("BIG", 2005, "A"));
  EXPECT_EQ(IssueHdr.SNumOfSeries, 181);
  EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[181], 181000.0);
  EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[1], 1000.0);
}

TEST_P(LoadBondTest, CallPeriodOutOfRangeMeansACallAtMaturity) {
  folder().Insert("bondmstr", Bond("C", 2005, "A", {{"SNumOfSeries", 3}}));
  const Date call{2010, 7, 15};
  // 481 is the highest call period accepted: 482 lies just above it and 0 below the range. Tails
  // of 170 and 175 for the maturity against 11 and 12 for the call show which of the two was
  // copied.
  for (auto [series, callPds] : {std::pair{1, 0}, std::pair{2, 482}, std::pair{3, 481}}) {
    folder().Insert("MATURITY", Mty("C", 2005, "A", series, Date{2015, 1, 15}, 20,
                                    {{"SMtyDaysInTail", 170},
                                     {"SMtyFullDaysInTail", 175},
                                     {"DCallDt", call},
                                     {"SCallPds", callPds},
                                     {"SCallDaysInTail", 11},
                                     {"SCallFulldaysInTail", 12}}));
  }
  Open();
  ASSERT_TRUE(Load("C", 2005, "A"));
  for (int i : {1, 2}) {
    EXPECT_EQ(MtyTable.SCallPds[i], 20) << i;
    EXPECT_EQ(MtyTable.DCallDt[i], (TDateRec{2015, 1, 15})) << i;
    EXPECT_EQ(MtyTable.SCallDaysInTail[i], 170) << i;
    EXPECT_EQ(MtyTable.SCallFulldaysInTail[i], 175) << i;
    EXPECT_EQ(MtyTable.IRvCallDtNum[i], 20100715) << i;  // the stored call date's key stays
  }
  EXPECT_EQ(MtyTable.SCallPds[3], 481);
  EXPECT_EQ(MtyTable.DCallDt[3], (TDateRec{2010, 7, 15}));
  EXPECT_EQ(MtyTable.SCallDaysInTail[3], 11);
  EXPECT_EQ(MtyTable.SCallFulldaysInTail[3], 12);
  // The saved call schedule is a copy of the call as loaded.
  EXPECT_EQ(MtyTable.SSavedCallPds[1], 20);
  EXPECT_EQ(MtyTable.DSavedCallDt[3], (TDateRec{2010, 7, 15}));
}

// Before, a stored value above 32767 in a 16-bit field wrapped silently
// (40000 periods read as -25536). SQLite keeps such a value in a small
// integer column; PostgreSQL refuses to store it at all.
TEST(LoadBondSQLite, SixteenBitColumnsOutOfRangeAreErrorsNamingTheColumn) {
  struct Case {
    const char* id;
    Fields bondExtra;
    Fields mtyExtra;
    const char* named;
  };
  const Case cases[] = {
      {"A", {{"SNumOfSeries", 1}, {"SNumOfStubPds", 40000}}, {}, "bondmstr.SNumOfStubPds holds 40000"},
      {"B", {{"SNumOfSeries", 1}}, {{"SMtyDaysInTail", -40000}}, "SMtyDaysInTail holds -40000"},
  };
  for (const Case& c : cases) {
    // Each case has a new folder, and because a plain TEST has no fixture, the loop repeats the
    // reset and InitIssue steps that LoadBondTest does in SetUp.
    orvel_test::TestDataFolder folder(orvel_test::DbEngine::kSQLite);
    folder.Insert("bondmstr", Bond("W", 2005, c.id, c.bondExtra));
    folder.Insert("MATURITY", Mty("W", 2005, c.id, 1, Date{2015, 1, 15}, 20, c.mtyExtra));
    TWebDataModule1 dm;
    OpenWebData(folder.alias(), dm);
    ResetWorkingRecords();
    InitIssue();
    IssueHdr.AIssuerCd = "W";
    IssueHdr.SDatedYr = 2005;
    IssueHdr.ABondId = c.id;
    try {
      LoadBond(dm);
      // Reached only if LoadBond returned normally. Without it, an out-of-range value that loaded
      // quietly would let the test pass.
      ADD_FAILURE() << c.named << ": loaded";
    } catch (const EConvertError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.named), std::string::npos) << message;
      EXPECT_NE(message.find("from -32768 to 32767"), std::string::npos) << message;
    }
  }
}

TEST_P(LoadBondTest, DefeasanceAfterTheCallTakesTheCall) {
  folder().Insert("bondmstr", Bond("D", 2005, "A", {{"SNumOfSeries", 3}}));
  const Fields callFields = {{"DCallDt", Date{2010, 7, 15}}, {"SCallPds", 11}, {"SCallDaysInTail", 30},
                             {"SCallFulldaysInTail", 180}};
  // One date after the call of 2010-07-15, one on it and one before it. Only the first is
  // replaced. For the equal date the result shows in the other fields: the period stays 9 and does
  // not become the call's 11.
  const Date defeas[] = {Date{2011, 1, 15}, Date{2010, 7, 15}, Date{2009, 1, 15}};
  for (int i = 1; i <= 3; ++i) {
    Fields extra = callFields;
    extra.insert(extra.end(), {{"DDefeasDt", defeas[i - 1]}, {"SDefeasPds", 9}, {"SDefeasDaysInTail", 1},
                               {"SDefeasFullDaysInTail", 2}});
    folder().Insert("MATURITY", Mty("D", 2005, "A", i, Date{2015, 1, 15}, 20, extra));
  }
  Open();
  ASSERT_TRUE(Load("D", 2005, "A"));
  EXPECT_EQ(MtyTable.DDefeasDt[1], (TDateRec{2010, 7, 15}));
  EXPECT_EQ(MtyTable.IRvDefeasDtNum[1], 20100715);
  EXPECT_EQ(MtyTable.SDefeasPds[1], 11);
  EXPECT_EQ(MtyTable.SDefeasDaysInTail[1], 30);
  EXPECT_EQ(MtyTable.SDefeasFullDaysInTail[1], 180);
  for (int i : {2, 3}) {
    EXPECT_EQ(MtyTable.DDefeasDt[i], (TDateRec{defeas[i - 1].y, defeas[i - 1].m, defeas[i - 1].d})) << i;
    EXPECT_EQ(MtyTable.SDefeasPds[i], 9) << i;
    EXPECT_EQ(MtyTable.SDefeasDaysInTail[i], 1) << i;
    EXPECT_EQ(MtyTable.SDefeasFullDaysInTail[i], 2) << i;
  }
}

TEST_P(LoadBondTest, CallTotalsAndLastCallDate) {
  // Hand computation: 1,000,000 x 102% + 1,000,000 x 101% = 2,030,000.
  folder().Insert("bondmstr", Bond("T", 2005, "A",
                                   {{"SNumOfSeries", 3}, {"NAmtCalledAtPar", 9.0}, {"SMaxNumberOfPds", 10}}));
  folder().Insert("MATURITY", Mty("T", 2005, "A", 1, Date{2012, 1, 15}, 14,
                                  {{"BCallSw", true}, {"NCallPrice", 102.0}, {"DCallDt", Date{2010, 1, 15}}}));
  folder().Insert("MATURITY", Mty("T", 2005, "A", 2, Date{2025, 1, 15}, 40,
                                  {{"BCallSw", true}, {"NCallPrice", 101.0}, {"DCallDt", Date{2011, 1, 15}},
                                   {"STermPds", 44}}));
  folder().Insert("MATURITY", Mty("T", 2005, "A", 3, Date{2016, 1, 15}, 22,
                                  {{"BZeroCpnSw", true}, {"NPrincipal", 250000.0}}));
  Open();
  ASSERT_TRUE(Load("T", 2005, "A"));
  // The stored 9 is replaced by the sum over the called series, 2 x 1,000,000; series 3 is not
  // called and adds nothing.
  EXPECT_DOUBLE_EQ(IssueHdr.NAmtCalledAtPar, 2000000.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NAmtCalledAtCallPrice, 2030000.0);
  // Despite the field's name this is a maturity date, that of series 2, the later of the two
  // called series. The first call number below does come from a call date, the earlier one of
  // 2010-01-15.
  EXPECT_EQ(IssueHdr.DLastCallDt, (TDateRec{2025, 1, 15}));
  EXPECT_EQ(IssueHdr.IRvLastCalledMtyDtNum, 20250115);
  EXPECT_EQ(IssueHdr.IRvFirstCallDtNum, 20100115);
  // The stored maximum of 10 is raised to 44, the term periods of series 2, which also exceed its
  // 40 maturity periods.
  EXPECT_EQ(IssueHdr.SMaxNumberOfPds, 44);
  EXPECT_DOUBLE_EQ(IssueHdr.NZeroCpnPrin, 250000.0);
  EXPECT_TRUE(MtyTable.BSavedCallSw[2]);
  EXPECT_DOUBLE_EQ(MtyTable.NSavedCallPrice[1], 102.0);
}

TEST_P(LoadBondTest, MaturityRowFields) {
  folder().Insert("bondmstr", Bond("M", 2005, "A", {{"SNumOfSeries", 1}}));
  folder().Insert("MATURITY", Mty("M", 2005, "A", 1, Date{2015, 1, 15}, 20,
                                  {{"IRvMtyDtNum", 12345678},  // not read: recomputed from the date
                                   {"ACusipNum", "123456AB7XYZ"},
                                   {"SDumInt1", 1},
                                   {"SDumInt3", 2},
                                   {"SDumInt2", 300},
                                   {"DDumDt2", Date{2012, 7, 15}},
                                   {"NDumNum2", 101.5},
                                   {"IDenom", 1000},
                                   {"NReofYld", 0.045}}));
  Open();
  ASSERT_TRUE(Load("M", 2005, "A"));
  EXPECT_EQ(MtyTable.IRvMtyDtNum[1], 20150115);
  // The stored twelve characters are cut to the nine of a CUSIP.
  EXPECT_EQ(MtyTable.ACusipNum[1].str(), "123456AB7");
  EXPECT_TRUE(MtyTable.BDumInt1Sw[1]);
  // SDumInt3 holds 2, and the switch is still false: a nonzero value alone does not turn it on.
  EXPECT_FALSE(MtyTable.BAltCallSw[1]);
  EXPECT_EQ(MtyTable.SDumInt2[1], 44);  // 300 mod 256
  EXPECT_EQ(MtyTable.DAltCallDt[1], (TDateRec{2012, 7, 15}));
  EXPECT_DOUBLE_EQ(MtyTable.NAltCallPrice[1], 101.5);
  EXPECT_EQ(MtyTable.IDenom[1], 1000);
  EXPECT_DOUBLE_EQ(MtyTable.NReofYld[1], 0.045);
}

TEST_P(LoadBondTest, MissingMaturityRowKeepsTheOldRow) {
  folder().Insert("bondmstr", Bond("G", 2005, "A", {{"SNumOfSeries", 3}}));
  folder().Insert("MATURITY", Mty("G", 2005, "A", 1, Date{2010, 1, 15}, 10));
  folder().Insert("MATURITY", Mty("G", 2005, "A", 3, Date{2012, 1, 15}, 14));
  Open();
  // LoadBond does not clear the maturity table. Series 2 has no stored row, so its slot keeps
  // whatever an earlier load or caller left there, here 77.
  MtyTable.NPrincipal[2] = 77.0;
  ASSERT_TRUE(Load("G", 2005, "A"));
  EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[2], 77.0);
  EXPECT_EQ(MtyTable.DMtyDt[3], (TDateRec{2012, 1, 15}));
}

TEST_P(LoadBondTest, SavedScheduleFlagOffSetsUpOnlyTheFirstRowLoaded) {
  folder().Insert("bondmstr", Bond("S", 2005, "A", {{"SNumOfSeries", 2}, {"LDumBool4", false}}));
  for (int i = 1; i <= 2; ++i) {
    folder().Insert("MATURITY", Mty("S", 2005, "A", i, Date{2015, 1, 15}, 20,
                                    {{"DCallDt", Date{2010, 7, 15}}, {"SCallPds", 11},
                                     {"DDefeasDt", Date{2008, 1, 15}}, {"SDefeasPds", 6}}));
  }
  Open();
  ASSERT_TRUE(Load("S", 2005, "A"));
  // The flag turns true while the first row is set up, so the second row counts as already having
  // its schedule. Row 1 therefore gets the call's 2010-07-15 and period 11 although its defeasance
  // of 2008 is earlier; row 2 keeps 2008-01-15 and period 6.
  EXPECT_TRUE(IssueHdr.LDumBool4);
  EXPECT_EQ(MtyTable.DDefeasDt[1], (TDateRec{2010, 7, 15}));
  EXPECT_EQ(MtyTable.SDefeasPds[1], 11);
  EXPECT_EQ(MtyTable.DDefeasDt[2], (TDateRec{2008, 1, 15}));
  EXPECT_EQ(MtyTable.SDefeasPds[2], 6);
}

// ---- Stored debt-service rows ---------------------------------------------

TEST_P(LoadBondTest, DebtServiceRowPeriodsAndTails) {
  // Semiannual, dated 2005-01-15, first coupon 2005-07-15, day count 0:
  // 2006-01-15 is on the cycle, period 2 (360 / 180 days), full period 180.
  // 2005-10-01 lies in the period 2005-07-15..2006-01-15: period 2, tail
  // 30/360 from 07-15 to 10-01 = 2 x 30 + (1 - 15) + 30 = 76.
  folder().Insert("bondmstr", Bond("DS", 2005, "A"));
  folder().Insert("VDebtSvc", {{"AIssuerCd", "DS"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{2006, 1, 15}}, {"SPdsToPmt", 99}, {"NIntPmt", 100.0},
                               {"NPrnPmt", 1000.0}, {"NCredEnhPmt", 5.0}, {"NAdminFee", 7.0},
                               {"ADumCd2", "NOTE"}});
  folder().Insert("VDebtSvc", {{"AIssuerCd", "DS"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{2005, 10, 1}}, {"NIntPmt", 50.0}});
  folder().Insert("VDebtSvc", {{"AIssuerCd", "OTHER"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{2005, 8, 1}}});
  Open();
  ASSERT_TRUE(Load("DS", 2005, "A"));
  // The filter takes its key from IssueHdr, so the issue must be loaded or its key set beforehand.
  // The row of issuer OTHER must drop out, which leaves two.
  SetDebtSvcFilter(dm_);
  EXPECT_EQ(dm_.DebtSvc.RecordCount(), 2);
  dm_.DebtSvc.First();
  std::vector<TDebtSvcRow> rows;
  for (; !dm_.DebtSvc.Eof(); dm_.DebtSvc.Next()) {
    LoadDebtSvcRow(dm_);
    // LoadDebtSvcRow writes to one global record, so each row is copied before the next call
    // overwrites it.
    rows.push_back(DebtSvcRow);
  }
  ASSERT_EQ(rows.size(), 2u);  // key order: by date
  EXPECT_EQ(rows[0].IRvDtNum, 20051001);
  // The period is worked out from the date; the same holds for the other row, whose stored 99 is
  // ignored.
  EXPECT_EQ(rows[0].SPdsToPmt, 2);
  EXPECT_EQ(rows[0].SFullDaysInTail, 180);
  EXPECT_EQ(rows[0].SDaysInTail, 76);
  EXPECT_EQ(rows[1].IRvDtNum, 20060115);
  // The same date with its digits in another order: month, day, year gives 1152006, while IRvDtNum
  // puts the year first.
  EXPECT_DOUBLE_EQ(rows[1].NDtNum, 1152006.0);
  EXPECT_EQ(rows[1].SPdsToPmt, 2);
  EXPECT_EQ(rows[1].SFullDaysInTail, 180);
  EXPECT_EQ(rows[1].SDaysInTail, 180);
  // 1,000 principal + 100 interest + 5 credit enhancement = 1,105. The administration fee of 7 is
  // loaded but not part of the total.
  EXPECT_DOUBLE_EQ(rows[1].NTotDebtSvc, 1105.0);
  EXPECT_DOUBLE_EQ(rows[1].NAdminFee, 7.0);
  EXPECT_EQ(rows[1].ADumCd2.str(), "NOTE");
}

TEST_P(LoadBondTest, DebtServiceRowWithAnInvalidDateOnlyZeroesTheTotal) {
  folder().Insert("bondmstr", Bond("DS", 2005, "A"));
  folder().Insert("VDebtSvc", {{"AIssuerCd", "DS"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{1920, 1, 1}}, {"NIntPmt", 50.0}, {"IVarNum", 4}});
  Open();
  ASSERT_TRUE(Load("DS", 2005, "A"));
  SetDebtSvcFilter(dm_);
  dm_.DebtSvc.First();
  // These stand for values left by an earlier row. For a date the loader rejects, here one in
  // 1920, the total becomes 0 while the other fields keep the earlier row's values, so a caller
  // must not read them as belonging to this row.
  DebtSvcRow.NTotDebtSvc = 123.0;
  DebtSvcRow.NIntPmt = 9.0;
  DebtSvcRow.IVarNum = 1;
  LoadDebtSvcRow(dm_);
  EXPECT_DOUBLE_EQ(DebtSvcRow.NTotDebtSvc, 0.0);
  EXPECT_DOUBLE_EQ(DebtSvcRow.NIntPmt, 9.0);
  EXPECT_EQ(DebtSvcRow.IVarNum, 1);
}

TEST_P(LoadBondTest, DebtServiceFilterTakesApostrophesLiterally) {
  folder().Insert("VDebtSvc", {{"AIssuerCd", "O'NEIL"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{2006, 1, 15}}});
  folder().Insert("VDebtSvc", {{"AIssuerCd", "O"}, {"SDatedYr", 2005}, {"ABondId", "A"},
                               {"DDt", Date{2006, 1, 15}}});
  Open();
  IssueHdr.AIssuerCd = "O'NEIL";
  IssueHdr.SDatedYr = 2005;
  IssueHdr.ABondId = "A";
  SetDebtSvcFilter(dm_);
  EXPECT_EQ(dm_.DebtSvc.RecordCount(), 1);
  // As a pattern, "O%" would match both stored issuers; taken literally it matches neither. The
  // call also shows that a new filter replaces the one before it.
  IssueHdr.AIssuerCd = "O%";
  SetDebtSvcFilter(dm_);
  EXPECT_EQ(dm_.DebtSvc.RecordCount(), 0);
}

// ---- CUSIP search ------------------------------------------------------------

TEST_P(LoadBondTest, CusipPrefixSearch) {
  folder().Insert("MATURITY", Mty("X", 2001, "A", 1, Date{2010, 1, 1}, 10, {{"ACusipNum", "111111AA1"}}));
  folder().Insert("MATURITY", Mty("Y", 2002, "B", 7, Date{2010, 1, 1}, 10, {{"ACusipNum", "222222BB2"}}));
  folder().Insert("MATURITY", Mty("Z", 2003, "C", 3, Date{2010, 1, 1}, 10, {{"ACusipNum", "22%_22CC3"}}));
  Open();
  struct Case {
    std::string text;
    std::string found;
    std::string issuer;
    int series;
  } cases[] = {
      {"2222", "222222BB2", "Y", 7},
      {"222222BB2", "222222BB2", "Y", 7},
      {"22%", "22%_22CC3", "Z", 3},  // % is a literal, not a wildcard
      {"", "111111AA1", "X", 1},     // the first row, in the dataset's order
      {"222222bb", "111111AA1", "X", 1},  // case counts: no match, the current row stays
      {"999", "111111AA1", "X", 1},
  };
  for (const Case& c : cases) {
    // A search that finds nothing reports the current row, so the cursor is put on the first row
    // to make that result known: X, series 1.
    dm_.Maturity.First();
    std::string found;
    int16_t series = 0;
    // The call also writes the found row's issue key to IssueHdr. On a miss it still fills in the
    // current row's number and series, so a caller can tell a miss only by comparing the returned
    // CUSIP with the text searched for.
    FindMaturityByCusip(c.text, found, series, dm_);
    EXPECT_EQ(found, c.found) << c.text;
    EXPECT_EQ(IssueHdr.AIssuerCd.str(), c.issuer) << c.text;
    EXPECT_EQ(series, c.series) << c.text;
  }
}

// ---- Standard codes ------------------------------------------------------------

TEST_P(LoadBondTest, StandardCodeLists) {
  // The codes are inserted out of order so that the list below proves its sorting by code; the row
  // of type 6 must not appear in it.
  folder().Insert("StdCodes", {{"SLookupTyp", 5}, {"ALookupCd", "UW2"}, {"ALookupDesc", "Second Underwriter"}});
  folder().Insert("StdCodes", {{"SLookupTyp", 5}, {"ALookupCd", "UW1"}, {"ALookupDesc", "First Underwriter"}});
  folder().Insert("StdCodes", {{"SLookupTyp", 5}, {"ALookupCd", "ABCDEFGHIJ"}, {"ALookupDesc", std::string(80, 'x')}});
  folder().Insert("StdCodes", {{"SLookupTyp", 6}, {"ALookupCd", "OTHER"}, {"ALookupDesc", "Other type"}});
  Open();
  std::vector<std::string> list;
  ListStdCodes(list, 5, dm_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "ABCDEFGHIJ " + std::string(60, 'x'));  // 71 characters
  EXPECT_EQ(list[1], "UW1 First Underwriter");
  EXPECT_EQ(list[2], "UW2 Second Underwriter");
  // ListStdCodes leaves its filter on the lookup table, whereas LookupStdCode below leaves the
  // table unfiltered even when it finds nothing. Code that reads NameLkUp after a listing sees
  // only that type.
  EXPECT_TRUE(dm_.NameLkUp.Filtered());

  std::vector<std::string> none;
  ListStdCodes(none, 9, dm_);
  EXPECT_TRUE(none.empty());

  std::string desc = "kept";
  EXPECT_FALSE(LookupStdCode(5, "NOPE", desc, dm_, 60));
  EXPECT_EQ(desc, "kept");
  EXPECT_FALSE(dm_.NameLkUp.Filtered());
  // The last argument is the longest description wanted: 5 cuts "First Underwriter" to "First".
  // The code matches regardless of letter case.
  EXPECT_TRUE(LookupStdCode(5, "uw1", desc, dm_, 5));
  EXPECT_EQ(desc, "First");

  std::string code = "c", d2 = "d";
  // Type 9 has no codes, so the very first step returns false and both strings keep their values.
  EXPECT_FALSE(NextStdCode(true, 9, code, d2, dm_));
  EXPECT_EQ(code, "c");
  EXPECT_EQ(d2, "d");
}

INSTANTIATE_TEST_SUITE_P(Engines, LoadBondTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
