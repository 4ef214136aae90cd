// The criteria text of the selection pages, read into RptGenState, and the
// issue and allocation-row tests over it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/records.h"
#include "core/report_state.h"
#include "core/working_state.h"

namespace {

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWorkingRecords();
    InitReportState(true);
  }

  // An issue of issuer AB, type GO, paying agent PA, dated 2005, bond id A.
  static void LoadIssue() {
    IssueHdr.AIssuerCd = "AB";
    IssueHdr.AIssueTypCd = "GO";
    IssueHdr.APayAgtCd = "PA";
    IssueHdr.SDatedYr = 2005;
    IssueHdr.ABondId = "A";
  }
};

TEST_F(SelectionTest, IssuerListWithExcludedPayingAgent) {
  ParseSelectionCriteria("SlxnPairs=0=AB+0=CD+2<>PA");
  const TRptGenState& s = RptGenState;
  EXPECT_EQ(s.SIssuerCount, 2);
  EXPECT_EQ(s.SCriteriaCount, 3);
  EXPECT_EQ(s.AIssuerList[0].str(), "AB");
  EXPECT_EQ(s.AIssuerList[1].str(), "CD");
  EXPECT_TRUE(s.BCriteriaActive[0]);
  EXPECT_TRUE(s.BCriteriaActive[2]);
  EXPECT_FALSE(s.BCriteriaInclude[2]);
  EXPECT_EQ(s.ACriteriaValue[2].str(), "PA");

  struct Case {
    const char* issuer;
    const char* paying_agent;
    bool passes;
  };
  // The paying agent is compared trimmed; the issuer code as loaded.
  const std::vector<Case> cases = {
      {"AB", "PB", true}, {"CD", "", true}, {"AB", "PA", false}, {"CD", "  PA ", false},
      {"EF", "PB", false}, {"AB ", "PB", false}, {"ab", "PB", false},
  };
  for (const Case& c : cases) {
    IssueHdr.AIssuerCd = c.issuer;
    IssueHdr.APayAgtCd = c.paying_agent;
    EXPECT_EQ(IssueMatchesSelection(), c.passes) << c.issuer << " / '" << c.paying_agent << "'";
  }
}

TEST_F(SelectionTest, ListCodesAreAlwaysInclusive) {
  ParseSelectionCriteria("SlxnPairs=0<>AB+1<>GO");
  EXPECT_TRUE(RptGenState.BCriteriaInclude[0]);
  EXPECT_TRUE(RptGenState.BCriteriaInclude[1]);
  LoadIssue();
  EXPECT_TRUE(IssueMatchesSelection());
  IssueHdr.AIssueTypCd = "RV";
  EXPECT_FALSE(IssueMatchesSelection());
}

TEST_F(SelectionTest, IssuerCriterionWithOnlyEmptyValuesRejectsEveryIssue) {
  ParseSelectionCriteria("SlxnPairs=0= +0=");
  EXPECT_EQ(RptGenState.SIssuerCount, 2);
  LoadIssue();
  EXPECT_FALSE(IssueMatchesSelection());
  IssueHdr.AIssuerCd = "";
  EXPECT_FALSE(IssueMatchesSelection());
}

TEST_F(SelectionTest, ListEntryZeroIsLookedAtEvenWithCountZero) {
  RptGenState.BCriteriaActive[0] = true;
  RptGenState.AIssuerList[0] = "AB";
  LoadIssue();
  EXPECT_TRUE(IssueMatchesSelection());
}

TEST_F(SelectionTest, SingleValueCriteriaAgainstTheirColumns) {
  struct Case {
    const char* text;
    bool passes;
  };
  // The issue of LoadIssue plus the columns set below.
  const std::vector<Case> cases = {
      {"P=23=2005", true},          {"P=23=2006", false},         {"P=23<>2005", false},
      {"P=23<>2006", true},         {"P=24=A", true},             {"P=24=a", false},
      {"P=3=HOLD", true},           {"P=5=UW", true},             {"P=6=MUW", true},
      {"P=7=BC", true},             {"P=8=MBC", true},            {"P=9=O1", true},
      {"P=10=O2", true},            {"P=11=TR", true},            {"P=12=INS", true},
      {"P=13=FA", true},            {"P=14=ACC", true},           {"P=15=R1", true},
      {"P=16=R2", true},            {"P=25=POOL", true},          {"P=26=R3", true},
      {"P=26=POOL", false},         {"P=25<>POOL", false},        {"P=13<>XX", true},
      // An issue code longer than 8 characters never equals a stored value.
      {"P=2=LONGAGENT9", false},    {"P=2<>LONGAGENT9", true},
  };
  for (const Case& c : cases) {
    ResetWorkingRecords();
    InitReportState(true);
    LoadIssue();
    IssueHdr.AHoldInstCd = "HOLD";
    IssueHdr.AUwCd = "UW";
    IssueHdr.AMinorUwCd = "MUW";
    IssueHdr.ABondCounselCd = "BC ";
    IssueHdr.AMinorBondCounselCd = "MBC";
    IssueHdr.AOther1Cd = "O1";
    IssueHdr.AOther2Cd = "O2";
    IssueHdr.ATrusteeCd = "TR";
    IssueHdr.ABondInsurerCd = "INS";
    IssueHdr.AFaCd = "FA";
    IssueHdr.AAccountantCd = "ACC";
    IssueHdr.ARatingAgcy1Cd = "R1";
    IssueHdr.ARatingAgcy2Cd = "R2";
    IssueHdr.ADumCd4 = "POOL";
    IssueHdr.ADumCd2 = "R3";
    if (std::string(c.text).find("LONGAGENT9") != std::string::npos) IssueHdr.APayAgtCd = "LONGAGENT9";
    ParseSelectionCriteria(c.text);
    EXPECT_EQ(IssueMatchesSelection(), c.passes) << c.text;
  }
}

TEST_F(SelectionTest, LaterItemOfTheSameCodeReplacesValueAndSense) {
  ParseSelectionCriteria("SlxnPairs=5=ABC+5<>DEF");
  EXPECT_EQ(RptGenState.ACriteriaValue[5].str(), "DEF");
  EXPECT_FALSE(RptGenState.BCriteriaInclude[5]);
  EXPECT_EQ(RptGenState.SCriteriaCount, 2);
  IssueHdr.AUwCd = "ABC";
  EXPECT_TRUE(IssueMatchesSelection());
  IssueHdr.AUwCd = "DEF";
  EXPECT_FALSE(IssueMatchesSelection());
}

TEST_F(SelectionTest, ValuesAreTrimmedAndCutToEight) {
  ParseSelectionCriteria("SlxnCriteria=12= ABCDEFGHIJK +0=  ISSUER123456 ");
  EXPECT_EQ(RptGenState.ACriteriaValue[12].str(), "ABCDEFGH");
  EXPECT_EQ(RptGenState.AIssuerList[0].str(), "ISSUER12");
}

TEST_F(SelectionTest, TextWithoutPrefixLosesItsFirstCode) {
  // The prefix is whatever precedes the first "=": "5" here, which leaves
  // "ABC", an item with neither operator and so an empty code.
  EXPECT_THROW(ParseSelectionCriteria("5=ABC"), EConvertError);
  EXPECT_FALSE(RptGenState.BCriteriaActive[5]);

  // A prefix word alone has no "=" and is read whole, as an item.
  EXPECT_THROW(ParseSelectionCriteria("SlxnPairs"), EConvertError);

  InitReportState(true);
  ParseSelectionCriteria("2<>PA+3<>HI");  // no "=": read whole
  EXPECT_TRUE(RptGenState.BCriteriaActive[2]);
  EXPECT_TRUE(RptGenState.BCriteriaActive[3]);
  EXPECT_EQ(RptGenState.ACriteriaValue[3].str(), "HI");
}

TEST_F(SelectionTest, EmptyTextsSetNothing) {
  for (const char* text : {"", "SlxnPairs=", "SlxnCriteria="}) {
    InitReportState(true);
    ParseSelectionCriteria(text);
    EXPECT_EQ(RptGenState.SCriteriaCount, 0) << text;
    for (int k = 0; k < kCriteriaCount; ++k) EXPECT_FALSE(RptGenState.BCriteriaActive[k]) << text << " " << k;
  }
}

TEST_F(SelectionTest, CodesThatTestNothingSelectNothingOut) {
  ParseSelectionCriteria("P=4=X+17=X+18<>X+27=X+28=X+29=X+30=X+31<>X+32=X");
  EXPECT_EQ(RptGenState.SCriteriaCount, 9);
  EXPECT_TRUE(RptGenState.BCriteriaActive[4]);
  EXPECT_TRUE(RptGenState.BCriteriaActive[32]);
  LoadIssue();
  EXPECT_TRUE(IssueMatchesSelection());
  // Allocation codes do not apply to the issue test either.
  InitReportState(true);
  ParseSelectionCriteria("P=19=F1+22<>P1");
  EXPECT_TRUE(IssueMatchesSelection());
}

TEST_F(SelectionTest, ListsAreClampedAndOutOfRangeCodesSkipped) {
  std::string text = "SlxnPairs=";
  for (int i = 1; i <= 18; ++i) text += (i > 1 ? "+" : "") + std::string("0=I") + std::to_string(i);
  text += "+40=X+-1=Y+33=Z";
  ParseSelectionCriteria(text);
  const TRptGenState& s = RptGenState;
  EXPECT_EQ(s.SIssuerCount, 16);
  EXPECT_EQ(s.AIssuerList[15].str(), "I16");
  EXPECT_EQ(s.SCriteriaCount, 18);  // every list item counts; skipped codes do not
  EXPECT_TRUE(s.BCriteriaActive[0]);

  IssueHdr.AIssuerCd = "I16";
  EXPECT_TRUE(IssueMatchesSelection());
  IssueHdr.AIssuerCd = "I17";
  EXPECT_FALSE(IssueMatchesSelection());
}

TEST_F(SelectionTest, BadCodesRaiseAConversionErrorAndKeepWhatWasRead) {
  // Two separators in a row, a separator right after the prefix, a letter,
  // an unknown operator, a code beyond 32 bits.
  for (const char* text : {"P=2=A++3=B", "P=+2=A", "P=2=A+X1=B", "P=2=A+5>B", "P=2=A+5!=B",
                           "P=2=A+99999999999=B", "P=2=A+ =B"}) {
    InitReportState(true);
    if (std::string(text) == "P=+2=A") {
      EXPECT_THROW(ParseSelectionCriteria(text), EConvertError) << text;
      continue;
    }
    try {
      ParseSelectionCriteria(text);
      ADD_FAILURE() << text << ": no error";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("criterion code"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(RptGenState.BCriteriaActive[2]) << text;
    EXPECT_EQ(RptGenState.ACriteriaValue[2].str(), "A") << text;
  }
}

TEST_F(SelectionTest, ParseAddsToWhatIsThere) {
  ParseSelectionCriteria("P=0=AB");
  ParseSelectionCriteria("P=0=CD+5=U");
  EXPECT_EQ(RptGenState.SIssuerCount, 2);
  EXPECT_EQ(RptGenState.SCriteriaCount, 3);
  // A partial reset keeps the criteria.
  InitReportState(false);
  EXPECT_EQ(RptGenState.SIssuerCount, 2);
  EXPECT_TRUE(RptGenState.BCriteriaActive[5]);
}

TEST_F(SelectionTest, AllocationRowsAgainstCodes19To22) {
  struct Case {
    const char* text;
    const char* fund;
    const char* entity;
    const char* sub;
    const char* project;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"", "F1", "E1", "S1", "P1", true},
      {"P=19=F1+20=E1+21=S1+22=P1", "F1", "E1", "S1", "P1", true},
      {"P=19=F1", "F2", "E1", "S1", "P1", false},
      {"P=19<>F1", "F1", "E1", "S1", "P1", false},
      {"P=22<>P1", "F1", "E1", "S1", "P2", true},
      // Exact and untrimmed: the row's blank counts, so does letter case.
      {"P=20=E1", "F1", "E1 ", "S1", "P1", false},
      {"P=21=s1", "F1", "E1", "S1", "P1", false},
      // A row value longer than 8 characters never equals a stored value.
      {"P=19=FUNDFUND9", "FUNDFUND9", "", "", "", false},
      // Issue codes do not apply to allocation rows.
      {"P=0=XX+2=YY+23=1999", "F1", "E1", "S1", "P1", true},
  };
  for (const Case& c : cases) {
    InitReportState(true);
    ParseSelectionCriteria(c.text);
    EXPECT_EQ(AllocMatchesSelection(c.fund, c.entity, c.sub, c.project), c.passes) << c.text;
  }
}

}  // namespace

TEST(CriterionValueEscapeTest, HostileValuesSurviveTheCriteriaText) {
  // A "+" in a code value used to split its item in two, and a "=" or "<>"
  // broke the code; the selection pages now write values escaped.
  struct Case {
    std::string value;
    std::string encoded;
  } cases[] = {
      {"ABC", "ABC"},            // ordinary values read as before
      {"A+B", "A%2BB"},
      {"X=Y", "X%3DY"},
      {"P<>Q", "P%3C%3EQ"},
      {"a;b,c", "a%3Bb%2Cc"},
      {"50%", "50%25"},
      {"O'K \"x\"", "O'K \"x\""},  // quotes and blanks need no escape
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeCriterionValue(c.value), c.encoded) << c.value;
    EXPECT_EQ(DecodeCriterionValue(c.encoded), c.value) << c.encoded;
    InitReportState(true);
    ParseSelectionCriteria("SlxnPairs=5=" + EncodeCriterionValue(c.value) + "+12<>" +
                           EncodeCriterionValue(c.value));
    EXPECT_EQ(RptGenState.ACriteriaValue[5].str(), c.value);
    EXPECT_TRUE(RptGenState.BCriteriaInclude[5]);
    EXPECT_EQ(RptGenState.ACriteriaValue[12].str(), c.value);
    EXPECT_FALSE(RptGenState.BCriteriaInclude[12]);
    EXPECT_EQ(RptGenState.SCriteriaCount, 2);
  }
  // A lone or broken escape is kept as it is and never throws.
  EXPECT_EQ(DecodeCriterionValue("%"), "%");
  EXPECT_EQ(DecodeCriterionValue("%4"), "%4");
  EXPECT_EQ(DecodeCriterionValue("%zz1"), "%zz1");
}
