// LoadMaturities reads an issue's maturities in one statement. Callers (the
// CUSIP search, the report generators) see the Maturity dataset and the
// records exactly as a locate of each series in turn leaves them; these
// tests hold the loader to that model, row values and cursor alike, on
// every test engine.
#include <gtest/gtest.h>

#include <string>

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
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::LocateOptions;
using platform::ado::Table;
using platform::ado::Value;

Fields Bond(const std::string& issuer, const std::string& id, int series, bool savedSchedule = true) {
  return {{"AIssuerCd", issuer},         {"SDatedYr", 2005},
          {"ABondId", id},               {"DDatedDt", Date{2005, 1, 15}},
          {"D1stCpnDt", Date{2005, 7, 15}}, {"SDebtSvcPmtFreq", 3},
          {"SPdsPerYr", 2},              {"SNumOfSeries", series},
          {"LDumBool4", savedSchedule}};
}

// A maturity row; `principal` tells the rows apart, and every third one is
// called so that the call totals depend on which rows were loaded.
Fields Mty(const std::string& issuer, const std::string& id, int series, double principal) {
  const int pds = 10 + (series > 0 ? series : 0);
  return {{"AIssuerCd", issuer},
          {"SDatedYr", 2005},
          {"ABondId", id},
          {"ISeriesNum", series},
          {"NPrincipal", principal},
          {"DMtyDt", Date{2010 + (series > 0 ? series % 30 : 0), 1, 15}},
          {"SMtyPds", pds},
          {"NCallPrice", 101.0},
          {"SCallPds", pds - 2},
          {"DCallDt", Date{2009, 7, 15}},
          {"BCallSw", static_cast<int>(principal) % 3 == 0},
          {"DDefeasDt", Date{2008, 1, 15}},
          {"SDefeasPds", 6},
          {"ACusipNum", "C" + std::to_string(static_cast<int>(principal))}};
}

// The loader as one locate per series: the behaviour callers were built on.
void LoadMaturitiesByLocate(TWebDataModule1& dm) {
  TIssueHdr& h = IssueHdr;
  h.NAmtCalledAtPar = 0;
  h.NAmtCalledAtCallPrice = 0;
  h.IRvLastCalledMtyDtNum = 0;
  h.IRvFirstCallDtNum = 22990101;
  h.DLastCallDt = h.D1stCpnDt;
  h.NZeroCpnPrin = 0;
  if (h.SNumOfSeries > kMaxNumOfSeries) h.SNumOfSeries = kMaxNumOfSeries;
  LocateOptions ignoreCase;
  ignoreCase.ignore_case = true;
  for (int16_t i = 1; i <= h.SNumOfSeries; ++i) {
    dm.Maturity.SetFiltered(false);
    if (dm.Maturity.Locate("AIssuerCd;SDatedYr;ABondId;ISeriesNum",
                           {Value(h.AIssuerCd.str()), Value(static_cast<int>(h.SDatedYr)), Value(h.ABondId.str()),
                            Value(static_cast<int>(i))},
                           ignoreCase)) {
      LoadMaturityRow(i, dm);
    }
  }
}

std::string CurrentRow(Table& t) {
  if (t.Eof() && t.Bof()) return "(empty)";
  return t.AsString("AIssuerCd") + "/" + t.AsString("ABondId") + "/" + t.AsString("ISeriesNum") + "/" +
         t.AsString("NPrincipal") + (t.Eof() ? " eof" : "") + (t.Bof() ? " bof" : "");
}

// What a caller can observe after the load: the records, then the dataset's
// filter switch, current row and the rows a cursor walk meets next.
std::string Observed(TWebDataModule1& dm) {
  const TIssueHdr& h = IssueHdr;
  std::string out = "called " + std::to_string(h.NAmtCalledAtPar) + " " + std::to_string(h.NAmtCalledAtCallPrice) +
                    " last " + std::to_string(h.IRvLastCalledMtyDtNum) + " first " +
                    std::to_string(h.IRvFirstCallDtNum) + " maxpds " + std::to_string(h.SMaxNumberOfPds) +
                    " saved " + std::to_string(h.LDumBool4) + "\n";
  for (int i = 1; i <= 6; ++i) {
    out += std::to_string(i) + ": " + std::to_string(MtyTable.NPrincipal[i]) + " " + MtyTable.ACusipNum[i].str() +
           " " + std::to_string(MtyTable.IRvMtyDtNum[i]) + " defeas " + std::to_string(MtyTable.SDefeasPds[i]) +
           "\n";
  }
  Table& m = dm.Maturity;
  out += std::string("filtered ") + (m.Filtered() ? "on" : "off") + "\n";
  out += "at " + CurrentRow(m) + "\n";
  m.Next();
  out += "next " + CurrentRow(m) + "\n";
  m.Prior();
  m.Prior();
  out += "prior " + CurrentRow(m) + "\n";
  return out;
}

struct Scenario {
  const char* name;
  const char* issuer;
  const char* id;
  const char* indexFields;  // Maturity's row order during the load
  bool filteredBefore;      // Maturity filtered to issuer "J" and on a row
};

class MaturityLoaderTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    auto& f = folder();
    f.Insert("bondmstr", Bond("K", "A", 3));  // every series there
    f.Insert("bondmstr", Bond("L", "A", 3));  // the middle one missing
    f.Insert("bondmstr", Bond("M", "A", 3));  // the last one missing
    f.Insert("bondmstr", Bond("N", "A", 2));  // letter-case twins
    f.Insert("bondmstr", Bond("S", "A", 2, false));  // saved schedule not yet set up
    f.Insert("bondmstr", Bond("Z", "A", 0));  // no series
    f.Insert("bondmstr", Bond("Q", "A", 200));  // more than the table holds
    f.Insert("MATURITY", Mty("J", "A", 1, 1));
    for (int i = 1; i <= 3; ++i) f.Insert("MATURITY", Mty("K", "A", i, 10 + i));
    f.Insert("MATURITY", Mty("K", "B", 1, 21));
    f.Insert("MATURITY", Mty("L", "A", 1, 31));
    f.Insert("MATURITY", Mty("L", "A", 3, 33));
    f.Insert("MATURITY", Mty("M", "A", 0, 40));   // outside 1..SNumOfSeries
    f.Insert("MATURITY", Mty("M", "A", -1, 49));
    f.Insert("MATURITY", Mty("M", "A", 1, 41));
    f.Insert("MATURITY", Mty("M", "A", 2, 42));
    f.Insert("MATURITY", Mty("M", "A", 4, 44));
    f.Insert("MATURITY", Mty("n", "A", 1, 52));
    f.Insert("MATURITY", Mty("N", "A", 1, 51));
    f.Insert("MATURITY", Mty("N", "a", 2, 54));
    f.Insert("MATURITY", Mty("n", "a", 2, 53));
    f.Insert("MATURITY", Mty("S", "A", 1, 61));
    f.Insert("MATURITY", Mty("S", "A", 2, 62));
    f.Insert("MATURITY", Mty("Q", "A", 181, 181));
    f.Insert("MATURITY", Mty("Q", "A", 182, 182));
    OpenWebData(folder().alias(), model_);
    OpenWebData(folder().alias(), dm_);
  }

  // Loads the issue's head, then its maturities with `load`, and tells what
  // a caller sees afterwards.
  std::string Run(TWebDataModule1& dm, const Scenario& s, void (*load)(TWebDataModule1&)) {
    ResetWorkingRecords();
    InitIssue();
    for (int i = 1; i <= 6; ++i) MtyTable.NPrincipal[i] = -1.0;  // a row not loaded keeps this
    dm.Maturity.SetIndexFieldNames(s.indexFields);
    dm.Maturity.SetFiltered(false);
    if (s.filteredBefore) {
      dm.Maturity.SetFilter({FilterTerm{"AIssuerCd", FilterOp::kEq, Value("J"), false}});
      dm.Maturity.SetFiltered(true);
      dm.Maturity.First();
      EXPECT_FALSE(dm.Maturity.Eof());
    }
    EXPECT_TRUE(dm.BondMast.Locate("AIssuerCd;SDatedYr;ABondId", {Value(s.issuer), Value(2005), Value(s.id)}));
    LoadBondMastRow(dm);
    load(dm);
    return Observed(dm);
  }

  TWebDataModule1 model_, dm_;
};

TEST_P(MaturityLoaderTest, LeavesRecordsAndCursorAsALocatePerSeries) {
  const Scenario scenarios[] = {
      {"every series", "K", "A", "", false},
      {"every series, filtered before", "K", "A", "", true},
      {"middle series missing", "L", "A", "", false},
      {"last series missing", "M", "A", "", false},
      {"last series missing, filtered before", "M", "A", "", true},
      {"letter-case twins, key order", "N", "A", "", false},
      {"letter-case twins, principal order", "N", "A", "NPrincipal", false},
      {"letter-case twins, cusip order, filtered before", "N", "A", "ACusipNum;NPrincipal", true},
      {"saved schedule set up by the first row", "S", "A", "", false},
      {"no series, filter kept", "Z", "A", "", true},
      {"series count cut to the table", "Q", "A", "", false},
  };
  for (const Scenario& s : scenarios) {
    const std::string expected = Run(model_, s, [](TWebDataModule1& dm) { LoadMaturitiesByLocate(dm); });
    const std::string actual = Run(dm_, s, [](TWebDataModule1& dm) { LoadMaturities(dm); });
    EXPECT_EQ(actual, expected) << s.name;
  }
}

// The twins are told apart by the dataset's order: the first match in that
// order is the one loaded (hand-checked against the inserted rows).
TEST_P(MaturityLoaderTest, FirstMatchInTheDatasetOrderIsLoaded) {
  struct Case {
    const char* indexFields;
    double series1, series2;
  } cases[] = {
      {"", 51, 54},            // key order: issuer "N" sorts before "n" byte-wise
      {"NPrincipal", 51, 53},  // the smaller principal first
      {"ACusipNum", 51, 53},   // "C51" < "C52", "C53" < "C54"
  };
  for (const Case& c : cases) {
    Scenario s{"twins", "N", "A", c.indexFields, false};
    Run(dm_, s, [](TWebDataModule1& dm) { LoadMaturities(dm); });
    EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[1], c.series1) << c.indexFields;
    EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[2], c.series2) << c.indexFields;
  }
}

TEST_P(MaturityLoaderTest, ClosedMaturityTableIsAnError) {
  ResetWorkingRecords();
  InitIssue();
  IssueHdr.AIssuerCd = "K";
  IssueHdr.SDatedYr = 2005;
  IssueHdr.ABondId = "A";
  IssueHdr.SNumOfSeries = 3;
  dm_.Maturity.Close();
  EXPECT_THROW(LoadMaturities(dm_), EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Engines, MaturityLoaderTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
