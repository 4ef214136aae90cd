// The table dataset on each engine: navigation across fetch windows,
// ordering, locate, filters, NULLs, editing, calculated fields and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/fault_session.h"
#include "platform/ado/table.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;

// A small table shaped like the issue tables: a three-part key, an index
// for searches ignoring case, and a CUSIP-like column with its own index.
TableDesc ItemsDesc() {
  TableDesc t;
  t.name = "Items";
  t.columns = {{"Code", ColumnType::kText, 16},   {"Yr", ColumnType::kInt16},
               {"Sfx", ColumnType::kText, 4},     {"Amount", ColumnType::kFloat},
               {"Dt", ColumnType::kDateTime},     {"Flag", ColumnType::kBool},
               {"Note", ColumnType::kText, 12},   {"Cusip", ColumnType::kText, 9},
               {"Seq", ColumnType::kInt32}};
  t.key = {"Code", "Yr", "Sfx"};
  t.indexes = {IndexDesc{{"Code", "Yr", "Sfx"}, true}, IndexDesc{{"Cusip"}, false}};
  return t;
}

SchemaDesc ItemsSchema() { return SchemaDesc{{ItemsDesc()}}; }

class TableTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ado_test::TestDb>(GetParam());
    if (!db_->available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
    db_->Open(conn_);
    CreateSchema(conn_, schema_);
    items_ = std::make_unique<Table>(conn_, schema_.tables[0]);
    items_->Open();
  }

  void Add(const std::string& code, int yr, const std::string& sfx, double amount = 0,
           const std::string& note = "", const std::string& cusip = "", int seq = 0) {
    items_->Append();
    items_->SetString("Code", code);
    items_->SetInteger("Yr", yr);
    items_->SetString("Sfx", sfx);
    items_->SetFloat("Amount", amount);
    items_->SetString("Note", note);
    items_->SetString("Cusip", cusip);
    items_->SetInteger("Seq", seq);
    items_->Post();
  }

  // The Seq of every row from the current one to the end.
  std::vector<int> SeqsForward() {
    std::vector<int> out;
    while (!items_->Eof()) {
      out.push_back(items_->AsInteger("Seq"));
      items_->Next();
    }
    return out;
  }

  // n rows with codes in scrambled order; Seq is each row's place in key order.
  void AddScrambled(int n) {
    for (int i = 0; i < n; ++i) {
      int k = (i * 37) % n;  // 37 is prime to the sizes used, so all of 0..n-1 appear
      char code[16];
      std::snprintf(code, sizeof code, "C%04d", k);
      Add(code, 2000, "A", k * 10.0, "", "", k);
    }
  }

  SchemaDesc schema_ = ItemsSchema();
  std::unique_ptr<ado_test::TestDb> db_;
  Connection conn_;
  std::unique_ptr<Table> items_;
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST_P(TableTest, WalksForwardAndBackAcrossFetchWindows) {
  AddScrambled(55);  // more than two windows of twenty
  items_->First();
  EXPECT_TRUE(items_->Bof());
  EXPECT_EQ(SeqsForward(), Range(0, 55));
  EXPECT_TRUE(items_->Eof());
  EXPECT_EQ(items_->AsInteger("Seq"), 54);  // Next at the end stays on the last row

  items_->Last();
  EXPECT_TRUE(items_->Eof());
  std::vector<int> back;
  while (!items_->Bof()) {
    back.push_back(items_->AsInteger("Seq"));
    items_->Prior();
  }
  std::vector<int> expected = Range(0, 55);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(back, expected);
  EXPECT_EQ(items_->AsInteger("Seq"), 0);
}

TEST_P(TableTest, MoveBySkipsRowsAndStopsAtTheEnds) {
  AddScrambled(55);
  struct Case {
    int start;   // -1: First, else MoveBy from First to there
    int64_t by;
    int seq;
    bool bof, eof;
  };
  const Case cases[] = {
      {-1, 0, 0, true, false},   {-1, 1, 1, false, false},  {-1, 20, 20, false, false},
      {-1, 37, 37, false, false}, {-1, 54, 54, false, false}, {-1, 55, 54, false, true},
      {-1, 1000, 54, false, true}, {37, -30, 7, false, false}, {37, -37, 0, false, false},
      {37, -38, 0, true, false},  {7, 40, 47, false, false},  {50, -45, 5, false, false},
  };
  for (const Case& c : cases) {
    items_->First();
    if (c.start > 0) items_->MoveBy(c.start);
    items_->MoveBy(c.by);
    EXPECT_EQ(items_->AsInteger("Seq"), c.seq) << c.start << " by " << c.by;
    EXPECT_EQ(items_->Bof(), c.bof) << c.start << " by " << c.by;
    EXPECT_EQ(items_->Eof(), c.eof) << c.start << " by " << c.by;
  }
  // From a window read by Prior, forward skips still count from the current row.
  items_->Last();
  for (int i = 0; i < 25; ++i) items_->Prior();  // on seq 29
  items_->MoveBy(3);
  EXPECT_EQ(items_->AsInteger("Seq"), 32);
}

// A long skip from the first row counts the rows and may skip from the far
// end instead; it must land where that many Next calls would, in a filtered
// set ordered over a column with NULLs (which sort first on both engines),
// and the count it took must be what RecordCount answers.
TEST_P(TableTest, LongSkipsLandWhereNextWouldAndAgreeWithTheCount) {
  {
    Transaction tx(conn_);
    items_->SetDeferredAppends(true);
    AddScrambled(1203);
    items_->SetDeferredAppends(false);
    tx.Commit();
  }
  conn_.Execute("UPDATE \"Items\" SET \"Note\" = NULL WHERE \"Seq\" % 3 = 0");
  items_->SetFilter({FilterTerm{"Seq", FilterOp::kGe, Value(3)}});
  items_->SetFiltered(true);
  items_->SetIndexFieldNames("Note;Seq");
  // The expected order by hand: NULL notes (Seq a multiple of 3) first.
  std::vector<int> order;
  for (int k = 3; k < 1203; k += 3) order.push_back(k);
  for (int k = 4; k < 1203; ++k) {
    if (k % 3 != 0) order.push_back(k);
  }
  ASSERT_EQ(order.size(), 1200u);
  struct Case {
    int64_t by;
    bool eof;
  };
  for (const Case c : {Case{600, false}, Case{999, false}, Case{1000, false}, Case{1100, false},
                       Case{1199, false}, Case{1200, true}, Case{5000, true}}) {
    items_->First();
    items_->MoveBy(c.by);
    const size_t at = static_cast<size_t>(std::min<int64_t>(c.by, 1199));
    EXPECT_EQ(items_->AsInteger("Seq"), order[at]) << "by " << c.by;
    EXPECT_EQ(items_->Eof(), c.eof) << "by " << c.by;
    EXPECT_FALSE(items_->Bof()) << "by " << c.by;
  }
  items_->First();
  items_->MoveBy(1180);
  std::vector<int> tail = SeqsForward();
  EXPECT_EQ(tail, std::vector<int>(order.begin() + 1180, order.end()));
  EXPECT_EQ(items_->RecordCount(), 1200);
  items_->First();
  items_->MoveBy(1010);
  for (int i = 0; i < 5; ++i) items_->Prior();
  EXPECT_EQ(items_->AsInteger("Seq"), order[1005]);
  EXPECT_EQ(items_->RecordCount(), 1200);
  Add("ZZZ", 2000, "A", 0, "x", "", 5000);  // written through the dataset: counted anew
  EXPECT_EQ(items_->RecordCount(), 1201);
}

TEST_P(TableTest, AnEmptyTableIsAtBothEndsAndReadsEmptyValues) {
  items_->First();
  EXPECT_TRUE(items_->Bof());
  EXPECT_TRUE(items_->Eof());
  EXPECT_TRUE(items_->IsEmpty());
  items_->Next();
  items_->MoveBy(5);
  EXPECT_TRUE(items_->Eof());
  EXPECT_EQ(items_->AsString("Code"), "");
  EXPECT_EQ(items_->AsInteger("Yr"), 0);
  EXPECT_TRUE(items_->IsNull("Code"));
  EXPECT_THROW(items_->Edit(), EDatabaseError);
  EXPECT_THROW(items_->Delete(), EDatabaseError);
  EXPECT_EQ(items_->RecordCount(), 0);
}

TEST_P(TableTest, OrdersByIndexFieldsThenInsertionTextByteWise) {
  // Byte order of UTF-8: "B" < "Z" < "a" < "b" < "é".
  Add("b", 1, "A", 0, "n2", "", 3);
  Add("\xC3\xA9", 1, "A", 0, "n1", "", 4);
  Add("B", 1, "A", 0, "n3", "", 0);
  Add("a", 1, "A", 0, "n1", "", 2);
  Add("Z", 1, "A", 0, "n1", "", 1);
  items_->First();
  EXPECT_EQ(SeqsForward(), (std::vector<int>{0, 1, 2, 3, 4}));

  // Equal index values keep the order of insertion.
  items_->SetIndexFieldNames("Note ; ");
  items_->First();
  EXPECT_EQ(SeqsForward(), (std::vector<int>{4, 2, 1, 3, 0}));

  items_->SetIndexFieldNames("");
  EXPECT_EQ(SeqsForward(), (std::vector<int>{0, 1, 2, 3, 4}));

  try {
    items_->SetIndexFieldNames("Note;Nope");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Nope"), std::string::npos);
  }
}

TEST_P(TableTest, OrdersAndWalksOverNullsInAnUnindexedOrder) {
  // Note is outside every index, so it may hold NULL: NULLs come first on
  // both engines, and the seeks past them are exact.
  for (int i = 0; i < 45; ++i) {
    items_->Append();
    items_->SetString("Code", "K" + std::to_string(100 + i));
    items_->SetInteger("Seq", i);
    if (i % 3 != 0) items_->SetString("Note", "n" + std::to_string(100 + (i % 5)));
    items_->Post();
  }
  // Expected: NULL notes (i % 3 == 0) by insertion, then by note, then by insertion.
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 45; ++i) rows.push_back({i % 3 == 0 ? "" : "n" + std::to_string(100 + i % 5), i});
  std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<int> expected;
  for (auto& r : rows) expected.push_back(r.second);

  items_->SetIndexFieldNames("Note");
  items_->First();
  EXPECT_EQ(SeqsForward(), expected);
  std::vector<int> back;
  items_->Last();
  while (!items_->Bof()) {
    back.push_back(items_->AsInteger("Seq"));
    items_->Prior();
  }
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);
  items_->First();
  items_->MoveBy(31);
  EXPECT_EQ(items_->AsInteger("Seq"), expected[31]);
}

TEST_P(TableTest, LocateIgnoringCaseFindsTheFirstMatchInOrder) {
  Add("ACME", 2005, "A", 1, "", "", 1);
  Add("acme", 2005, "a", 2, "", "", 2);
  Add("ACME", 2006, "A", 3, "", "", 3);
  Add("BETA", 2005, "A", 4, "", "", 4);

  EXPECT_TRUE(items_->Locate("Code;Yr;Sfx ", {"Acme", 2005, "A"}, {.ignore_case = true}));
  EXPECT_EQ(items_->AsInteger("Seq"), 1);  // "ACME" sorts before "acme"
  EXPECT_FALSE(items_->Bof());
  EXPECT_FALSE(items_->Eof());
  items_->Next();
  EXPECT_EQ(items_->AsInteger("Seq"), 3);  // the cursor walks on from the found row

  EXPECT_TRUE(items_->Locate("Code;Yr;Sfx", {"acme", 2005, "a"}));
  EXPECT_EQ(items_->AsInteger("Seq"), 2);
  EXPECT_FALSE(items_->Locate("Code;Yr;Sfx", {"Acme", 2005, "A"}));  // case counts
}

TEST_P(TableTest, AFailedLocateKeepsThePosition) {
  AddScrambled(30);
  items_->First();
  items_->MoveBy(25);
  EXPECT_FALSE(items_->Locate("Code", {"NOPE"}, {.ignore_case = true}));
  EXPECT_EQ(items_->AsInteger("Seq"), 25);
  items_->Next();
  EXPECT_EQ(items_->AsInteger("Seq"), 26);

  // Right after opening, the position kept is the first row.
  Table fresh(conn_, schema_.tables[0]);
  fresh.Open();
  EXPECT_FALSE(fresh.Locate("Cusip", {"999"}, {.partial_key = true}));
  EXPECT_EQ(fresh.AsInteger("Seq"), 0);
  EXPECT_TRUE(fresh.Bof());
}

TEST_P(TableTest, PartialKeyIsAPrefixWhoseWildcardsAreLiteral) {
  // In key order the rows that a wildcard would wrongly match come first.
  Add("A1", 1, "A", 0, "", "12345AB10", 1);
  Add("A2", 1, "A", 0, "", "12345%B10", 2);
  Add("A3", 1, "A", 0, "", "1234X_Y99", 3);
  Add("A4", 1, "A", 0, "", "1234__Y99", 4);
  Add("A5", 1, "A", 0, "", "98765ab10", 5);
  struct Case {
    const char* prefix;
    bool ignore_case;
    int seq;  // 0: not found
  };
  const Case cases[] = {
      {"12345%", false, 2}, {"1234_", false, 4},  {"1234X_", false, 3}, {"12345", false, 1},
      {"12345AB10", false, 1}, {"12345AB100", false, 0}, {"98765AB", false, 0},
      {"98765AB", true, 5}, {"12345%b", true, 2}, {"1234%", false, 0}, {"", false, 1},
  };
  for (const Case& c : cases) {
    items_->Last();
    bool found = items_->Locate("Cusip", {c.prefix}, {.ignore_case = c.ignore_case, .partial_key = true});
    EXPECT_EQ(found, c.seq != 0) << c.prefix;
    EXPECT_EQ(items_->AsInteger("Seq"), c.seq != 0 ? c.seq : 5) << c.prefix;
  }
}

TEST_P(TableTest, FiltersBindValuesSoQuotesAreJustText) {
  Add("O'BRIEN", 2005, "A", 10, "", "", 1);
  Add("OBRIEN", 2005, "A", 20, "", "", 2);
  Add("X", 2005, "A", 30, "", "", 3);
  items_->SetFilter({{"Code", FilterOp::kEq, "O'BRIEN"}});
  items_->SetFiltered(true);
  EXPECT_EQ(SeqsForward(), std::vector<int>{1});
  EXPECT_EQ(items_->RecordCount(), 1);

  // An attempt to widen the condition finds nothing instead of everything.
  items_->SetFilter({{"Code", FilterOp::kEq, "X' OR '1'='1"}});
  items_->First();
  EXPECT_TRUE(items_->Eof());
  EXPECT_EQ(items_->RecordCount(), 0);

  items_->SetFilter({{"Code", FilterOp::kEq, "o'brien", true}});
  EXPECT_EQ(SeqsForward(), std::vector<int>{1});

  // Switching the filter off shows every row, from the first.
  items_->SetFiltered(false);
  EXPECT_EQ(SeqsForward(), (std::vector<int>{1, 2, 3}));
}

TEST_P(TableTest, FilterOperatorsAndConjunctions) {
  Add("A", 2004, "A", 10, "", "", 1);
  Add("B", 2005, "A", 20, "", "", 2);
  Add("C", 2006, "B", 30, "", "", 3);
  struct Case {
    Filter filter;
    std::vector<int> seqs;
  };
  const Case cases[] = {
      {{{"Amount", FilterOp::kEq, 20.0}}, {2}},
      {{{"Amount", FilterOp::kNe, 20.0}}, {1, 3}},
      {{{"Amount", FilterOp::kLt, 20.0}}, {1}},
      {{{"Amount", FilterOp::kLe, 20.0}}, {1, 2}},
      {{{"Amount", FilterOp::kGt, 20.0}}, {3}},
      {{{"Amount", FilterOp::kGe, 20.0}}, {2, 3}},
      {{{"Yr", FilterOp::kGe, 2005}, {"Sfx", FilterOp::kEq, "A"}}, {2}},
      {{{"Code", FilterOp::kGt, ""}}, {1, 2, 3}},
      {{{"Note", FilterOp::kEq, Value()}}, {}},  // Add writes "", not NULL
      {{{"Dt", FilterOp::kEq, Value()}}, {1, 2, 3}},
      {{{"Dt", FilterOp::kNe, Value()}}, {}},
      {{}, {1, 2, 3}},
  };
  items_->SetFiltered(true);
  for (const Case& c : cases) {
    items_->SetFilter(c.filter);
    EXPECT_EQ(SeqsForward(), c.seqs) << "case with " << c.filter.size() << " terms, seqs " << c.seqs.size();
    EXPECT_EQ(items_->RecordCount(), static_cast<int64_t>(c.seqs.size()));
  }
}

TEST_P(TableTest, PrefixFilterMatchesPercentLiterally) {
  Add("A", 1, "A", 0, "", "50%OFF", 1);
  Add("B", 1, "A", 0, "", "50XOFF", 2);
  Add("C", 1, "A", 0, "", "50_OFF", 3);
  items_->SetFiltered(true);
  items_->SetFilter({{"Cusip", FilterOp::kPrefix, "50%"}});
  EXPECT_EQ(SeqsForward(), std::vector<int>{1});
  items_->SetFilter({{"Cusip", FilterOp::kPrefix, "50_"}});
  EXPECT_EQ(SeqsForward(), std::vector<int>{3});
  items_->SetFilter({{"Cusip", FilterOp::kPrefix, "50x", true}});
  EXPECT_EQ(SeqsForward(), std::vector<int>{2});
  EXPECT_THROW(items_->SetFilter({{"Yr", FilterOp::kPrefix, "1"}}), EDatabaseError);
  EXPECT_THROW(items_->SetFilter({{"Nope", FilterOp::kEq, "1"}}), EDatabaseError);
}

TEST_P(TableTest, NullsReadAsEmptyValues) {
  items_->Append();
  items_->SetString("Code", "N");
  items_->Post();
  items_->First();
  EXPECT_TRUE(items_->IsNull("Amount"));
  EXPECT_EQ(items_->AsString("Note"), "");
  EXPECT_EQ(items_->AsInteger("Seq"), 0);
  EXPECT_EQ(items_->AsFloat("Amount"), 0.0);
  EXPECT_FALSE(items_->AsBool("Flag"));
  EXPECT_EQ(items_->AsDate("Dt"), (Date{1920, 1, 1}));
  // Key columns are NOT NULL with empty defaults.
  EXPECT_FALSE(items_->IsNull("Sfx"));
  EXPECT_EQ(items_->AsString("Sfx"), "");
}

TEST_P(TableTest, EditInsertAppendPostAndDeleteRoundTrip) {
  Add("B", 2005, "A", 1, "", "", 2);
  items_->Insert();
  items_->SetString("Code", "A");
  items_->SetInteger("Yr", 2005);
  items_->SetString("Sfx", "A");
  items_->SetFloat("Amount", 1234567.89);
  items_->SetDate("Dt", Date{2005, 7, 15});
  items_->SetBool("Flag", true);
  items_->SetString("Note", "\xC3\x84\xC3\x96\xC3\x9C" "abcdefghijk");  // 14 characters, column of 12
  items_->SetInteger("Seq", 1);
  items_->Post();
  EXPECT_EQ(items_->state(), Table::State::kBrowse);
  EXPECT_EQ(items_->AsInteger("Seq"), 1);  // stands on the inserted row

  Table other(conn_, schema_.tables[0]);  // reads what the database holds
  other.Open();
  ASSERT_TRUE(other.Locate("Code", {"A"}));
  EXPECT_EQ(other.AsFloat("Amount"), 1234567.89);
  EXPECT_EQ(other.AsDate("Dt"), (Date{2005, 7, 15}));
  EXPECT_TRUE(other.AsBool("Flag"));
  EXPECT_EQ(other.AsString("Flag"), "True");
  EXPECT_EQ(other.AsString("Note"), "\xC3\x84\xC3\x96\xC3\x9C" "abcdefghi");
  EXPECT_EQ(other.AsString("Yr"), "2005");

  // An edit that changes the key moves the row; the cursor goes with it.
  items_->Edit();
  items_->SetString("Code", "C");
  items_->Post();
  EXPECT_EQ(items_->AsString("Code"), "C");
  items_->Prior();
  EXPECT_EQ(items_->AsString("Code"), "B");

  items_->Edit();
  items_->SetFloat("Amount", 99);
  items_->Cancel();
  EXPECT_EQ(items_->AsFloat("Amount"), 1.0);
  EXPECT_THROW(items_->SetFloat("Amount", 5), EDatabaseError);  // not editing

  // Moving while editing posts the edit.
  items_->Edit();
  items_->SetFloat("Amount", 7);
  items_->Next();
  ASSERT_TRUE(other.Locate("Code", {"B"}));
  EXPECT_EQ(other.AsFloat("Amount"), 7.0);

  // Delete: the cursor goes to the following row, or to the new last row.
  Add("D", 2005, "A", 0, "", "", 4);
  ASSERT_TRUE(items_->Locate("Code", {"C"}));
  items_->Delete();
  EXPECT_EQ(items_->AsString("Code"), "D");
  items_->Delete();
  EXPECT_EQ(items_->AsString("Code"), "B");
  EXPECT_TRUE(items_->Eof());
  items_->Delete();
  EXPECT_TRUE(items_->IsEmpty());
  EXPECT_EQ(items_->RecordCount(), 0);
}

TEST_P(TableTest, DeleteAllRemovesOnlyTheFilteredRows) {
  Add("R1", 1, "A", 0, "", "", 1);
  Add("R2", 1, "A", 0, "", "", 2);
  Add("R1", 2, "A", 0, "", "", 3);
  items_->SetFilter({{"Code", FilterOp::kEq, "R1"}});
  items_->SetFiltered(true);
  EXPECT_EQ(items_->DeleteAll(), 2);
  items_->SetFiltered(false);
  EXPECT_EQ(SeqsForward(), std::vector<int>{2});
}

TEST_P(TableTest, CalculatedFieldsFollowTheCurrentRow) {
  Add("ACME", 2005, "A", 0, "", "", 1);
  Add("BETA", 2006, "B", 0, "", "", 2);
  int runs = 0;
  items_->DefineCalcFields({"Link", "Other"}, [&](Table& t) {
    ++runs;
    t.SetCalcField("Link", "x?I=" + t.AsString("Code") + "&Y=" + t.AsString("Yr"));
  });
  items_->First();
  EXPECT_EQ(items_->AsString("link"), "x?I=ACME&Y=2005");
  EXPECT_EQ(items_->AsString("Other"), "");
  items_->Next();
  EXPECT_EQ(items_->AsString("Link"), "x?I=BETA&Y=2006");
  EXPECT_EQ(items_->AsString("Link"), "x?I=BETA&Y=2006");
  EXPECT_EQ(runs, 2);  // once per row made current and read
  items_->SetFilter({{"Code", FilterOp::kEq, "none"}});
  items_->SetFiltered(true);
  EXPECT_EQ(items_->AsString("Link"), "");
}

TEST_P(TableTest, AMissingTableOrColumnIsNamed) {
  conn_.Execute("CREATE TABLE \"Thin\" (\"orvel_row\" integer PRIMARY KEY, \"Code\" varchar(16))");
  TableDesc thin = ItemsDesc();
  thin.name = "Thin";
  Table t(conn_, thin);
  try {
    t.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Thin"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("column Yr"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(t.Active());
  thin.name = "Nowhere";
  Table none(conn_, thin);
  try {
    none.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Nowhere"), std::string::npos) << e.what();
  }
  EXPECT_THROW(items_->AsString("NoSuchField"), EDatabaseError);
}

// Post stands on the written row as the database stored it (the row comes
// back from the write itself): the cursor reads what a fresh reader reads.
TEST_P(TableTest, PostedRowReadsAsStored) {
  Add("B", 2005, "A", 1, "", "", 2);
  Table other(conn_, schema_.tables[0]);
  other.Open();
  auto same_as_stored = [&](const std::string& code) {
    ASSERT_TRUE(other.Locate("Code", {code}));
    for (const char* f : {"Code", "Yr", "Sfx", "Amount", "Dt", "Flag", "Note", "Cusip", "Seq"}) {
      EXPECT_EQ(items_->AsString(f), other.AsString(f)) << f;
      EXPECT_EQ(items_->IsNull(f), other.IsNull(f)) << f;
    }
  };
  items_->Append();
  items_->SetString("Code", "A");
  items_->SetInteger("Yr", 2005);
  items_->SetDate("Dt", Date{2005, 7, 15});
  items_->SetBool("Flag", true);
  items_->SetString("Note", "\xC3\x84" "bcdefghijklmno");  // cut to 12 characters
  items_->SetString("Seq", "17");                           // text into a number column
  items_->Post();
  same_as_stored("A");
  EXPECT_EQ(items_->AsInteger("Seq"), 17);

  items_->Edit();
  items_->SetFloat("Amount", 2.5);
  items_->SetString("Code", "C");  // moves the row to the end of the order
  items_->Post();
  same_as_stored("C");
  items_->Prior();
  EXPECT_EQ(items_->AsString("Code"), "B");

  items_->Edit();  // nothing changed: the row is read back as it is
  items_->Post();
  same_as_stored("B");
}

// Select reads a set of rows in one statement without moving the cursor;
// GoToRow then stands on one of them as a Locate that found it does.
TEST_P(TableTest, SelectedRowsBecomeCurrentAsALocateWouldMakeThem) {
  Add("ACME", 2005, "A", 1, "", "", 1);
  Add("acme", 2005, "A", 2, "", "", 2);
  Add("ACME", 2005, "B", 3, "", "", 3);
  Add("ACME", 2006, "A", 4, "", "", 4);
  Add("BETA", 2005, "A", 5, "", "", 5);
  items_->SetFilter({FilterTerm{"Yr", FilterOp::kEq, Value(2005)}});
  items_->SetFiltered(true);
  items_->First();
  items_->Next();
  ASSERT_EQ(items_->AsInteger("Seq"), 3);

  // The dataset's filter applies with the terms; the order is the dataset's.
  std::vector<Row> rows = items_->Select({FilterTerm{"Code", FilterOp::kEq, Value("Acme"), true},
                                          FilterTerm{"Amount", FilterOp::kLe, Value(2.5)}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(items_->RowValue(rows[0], "seq").AsInt(), 1);  // "ACME" sorts before "acme"
  EXPECT_EQ(items_->RowValue(rows[1], "Seq").AsInt(), 2);
  EXPECT_EQ(items_->AsInteger("Seq"), 3);  // the cursor has not moved
  EXPECT_TRUE(items_->Select({FilterTerm{"Code", FilterOp::kEq, Value("Acme")}}).empty());  // case counts

  // Standing on a selected row: the same state as after a Locate of it.
  Table located(conn_, schema_.tables[0]);
  located.Open();
  located.SetFilter(items_->filter());
  located.SetFiltered(true);
  ASSERT_TRUE(located.Locate("Code;Yr;Sfx", {"acme", 2005, "A"}));
  items_->GoToRow(rows[1]);
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(items_->AsInteger("Seq"), located.AsInteger("Seq")) << step;
    EXPECT_EQ(items_->Eof(), located.Eof()) << step;
    EXPECT_EQ(items_->Bof(), located.Bof()) << step;
    items_->Next();
    located.Next();
  }
  items_->GoToRow(rows[1]);
  items_->Prior();
  EXPECT_EQ(items_->AsInteger("Seq"), 5);  // "BETA" sorts before "acme"

  // Bad use is refused and moves nothing.
  EXPECT_THROW(items_->Select({FilterTerm{"Nope", FilterOp::kEq, Value(1)}}), EDatabaseError);
  EXPECT_THROW(items_->Select({FilterTerm{"Yr", FilterOp::kPrefix, Value("2")}}), EDatabaseError);
  EXPECT_THROW(items_->RowValue(rows[0], "Nope"), EDatabaseError);
  EXPECT_THROW(items_->GoToRow(Row{Value(1)}), EDatabaseError);
  EXPECT_EQ(items_->AsInteger("Seq"), 5);
  Table closed(conn_, schema_.tables[0]);
  EXPECT_THROW(closed.Select({}), EDatabaseError);
}

// Deferred appends: posted rows are kept and written together; any use of
// the dataset writes them first and then finds the dataset as immediate
// posts leave it (on the last row written).
// A date's text is "YYYY-MM-DD" zero-padded, as the C formatter writes it,
// for every date, the ones outside four digits too.
TEST(DateTextTest, AsTheFormatterWritesIt) {
  const Date dates[] = {{2005, 7, 5},  {1920, 1, 1},   {0, 1, 1},    {9999, 12, 31}, {10000, 1, 1},
                        {-1, 1, 1},    {2005, 0, 0},   {2005, 99, 99}, {2005, 100, 1}, {2005, 1, -3},
                        {987, 10, 10}, {2399, 12, 31}};
  for (const Date& d : dates) {
    char want[64];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", d.y, d.m, d.d);
    EXPECT_EQ(DateText(d), want) << d.y << " " << d.m << " " << d.d;
    EXPECT_EQ(Value(d).AsString(), want);
  }
}

// A session that runs what it is given and keeps to Session's own
// AppendRows (the multi-row inserts), for comparison with the engines'.
class PlainAppendSession : public Session {
 public:
  explicit PlainAppendSession(std::unique_ptr<Session> inner) : inner_(std::move(inner)) {}
  Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows) override {
    return inner_->Run(sql, params, rows);
  }
  std::vector<ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }

 private:
  std::unique_ptr<Session> inner_;
};

// Rows appended in bulk, by the engine's own way (a kept insert on SQLite,
// COPY on PostgreSQL) and by multi-row inserts, read back exactly as the
// same rows posted through the dataset: texts with the characters COPY
// escapes, its end-of-data marker and its NULL marker, a NUL and bytes
// that are no UTF-8, NULLs, dates, switches, doubles to
// their last digit. A row the table refuses fails the call, and the
// transaction then leaves nothing.
TEST_P(TableTest, AppendedRowsReadAsPostedRows) {
  const std::vector<std::string> notes = {"tab\there", "line\nnext", "back\\slash\\N", "cr\rx", "\xFF\xFEbad",
                                          "", "\xC3\x84 umlaut", "\\.", std::string("nul\0x", 5), "\\.\n\\.", "\\N"};
  const std::vector<std::string> columns = {"\"Code\"", "\"Yr\"", "\"Sfx\"", "\"Amount\"", "\"Dt\"",
                                            "\"Flag\"", "\"Note\"", "\"Seq\""};
  auto rowOf = [&](const std::string& prefix, size_t i) {
    return Row{Value(prefix + std::to_string(i)), Value(int64_t{2005}), Value("A"), Value(0.1 + 1.0 / 3.0 * i),
               i == 2 ? Value() : Value(Date{2005, 7, static_cast<int32_t>(i + 1)}), Value(int64_t(i % 2)),
               i == 5 ? Value() : Value(notes[i]), Value(static_cast<int64_t>(i))};
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    const Row r = rowOf("P", i);
    items_->Append();
    items_->SetString("Code", r[0].AsString());
    items_->SetInteger("Yr", 2005);
    items_->SetString("Sfx", "A");
    items_->SetFloat("Amount", r[3].AsFloat());
    if (!r[4].is_null()) items_->SetDate("Dt", r[4].AsDate());
    items_->SetBool("Flag", r[5].AsInt() != 0);
    if (!r[6].is_null()) items_->SetString("Note", notes[i]);
    items_->SetInteger("Seq", static_cast<int64_t>(i));
    items_->Post();
  }
  std::vector<Row> engineRows, plainRows;
  for (size_t i = 0; i < notes.size(); ++i) {
    engineRows.push_back(rowOf("E", i));
    plainRows.push_back(rowOf("M", i));
  }
  {
    Transaction tx(conn_);
    conn_.session().AppendRows("\"Items\"", columns, engineRows);
    tx.Commit();
  }
  Connection other;
  other.SetSessionDecorator([](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
    return std::make_unique<PlainAppendSession>(std::move(inner));
  });
  db_->Open(other);
  {
    Transaction tx(other);
    other.session().AppendRows("\"Items\"", columns, plainRows);
    tx.Commit();
  }
  Table read(conn_, schema_.tables[0]);
  read.Open();
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_TRUE(read.Locate("Code", {Value("P" + std::to_string(i))}));
    std::vector<std::string> posted;
    for (const char* f : {"Yr", "Sfx", "Amount", "Dt", "Flag", "Note", "Seq"}) {
      posted.push_back(read.AsString(f) + (read.IsNull(f) ? "<null>" : ""));
    }
    for (const char* prefix : {"E", "M"}) {
      ASSERT_TRUE(read.Locate("Code", {Value(prefix + std::to_string(i))})) << prefix;
      // The text above shows fifteen digits; the double itself comes back whole.
      EXPECT_EQ(read.AsFloat("Amount"), rowOf(prefix, i)[3].AsFloat()) << prefix;
      size_t k = 0;
      for (const char* f : {"Yr", "Sfx", "Amount", "Dt", "Flag", "Note", "Seq"}) {
        EXPECT_EQ(read.AsString(f) + (read.IsNull(f) ? "<null>" : ""), posted[k++]) << prefix << " " << f;
      }
    }
  }
  EXPECT_EQ(read.RecordCount(), 3 * static_cast<int64_t>(notes.size()));

  // A duplicate key in the middle of a batch.
  conn_.Execute("CREATE UNIQUE INDEX \"Items_Code_u\" ON \"Items\" (\"Code\")");
  std::vector<Row> clash{rowOf("X", 0), rowOf("P", 1), rowOf("X", 2)};
  for (Connection* c : {&conn_, &other}) {
    EXPECT_THROW(
        {
          Transaction tx(*c);
          c->session().AppendRows("\"Items\"", columns, clash);
          tx.Commit();
        },
        EDatabaseError);
  }
  EXPECT_FALSE(read.Locate("Code", {Value("X0")}));
  EXPECT_EQ(read.RecordCount(), 3 * static_cast<int64_t>(notes.size()));
  other.Close();
}

class DeferredAppendTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (IsSkipped()) return;
    conn_.Close();
    conn_.SetSessionDecorator(FailNthStatement(0));
    db_->Open(conn_);
    faults_ = &dynamic_cast<FaultSession&>(conn_.session());
    t_ = std::make_unique<Table>(conn_, schema_.tables[0]);
    t_->Open();
    t_->SetDeferredAppends(true);
  }
  void Append(const std::string& code, int seq, bool note = false) {
    t_->Append();
    t_->SetString("Code", code);
    t_->SetInteger("Seq", seq);
    if (note) t_->SetString("Note", code);
    EXPECT_EQ(t_->AsInteger("Seq"), seq);  // reading the edit buffer writes nothing
    t_->Post();
  }
  int64_t Stored() {
    Table other(conn_, schema_.tables[0]);
    other.Open();
    return other.RecordCount();
  }
  FaultSession* faults_ = nullptr;
  std::unique_ptr<Table> t_;
};

TEST_P(DeferredAppendTest, EveryUseWritesTheKeptRowsFirst) {
  struct Use {
    const char* name;
    std::function<void(Table&)> run;
    const char* code;  // where the dataset stands afterwards
    int64_t stored;
  } uses[] = {
      {"read", [](Table& t) { t.AsString("Seq"); }, "C", 3},
      {"eof", [](Table& t) { EXPECT_FALSE(t.Eof()); }, "C", 3},
      {"next", [](Table& t) { t.Next(); EXPECT_TRUE(t.Eof()); }, "C", 3},
      {"prior", [](Table& t) { t.Prior(); }, "B", 3},
      {"locate", [](Table& t) { EXPECT_TRUE(t.Locate("Code", {"A"})); }, "A", 3},
      {"filter switch", [](Table& t) { t.SetFiltered(false); }, "A", 3},
      {"order", [](Table& t) { t.SetIndexFieldNames("Seq"); }, "B", 3},
      {"count", [](Table& t) { EXPECT_EQ(t.RecordCount(), 3); }, "C", 3},
      {"select", [](Table& t) { EXPECT_EQ(t.Select({}).size(), 3u); }, "C", 3},
      {"edit", [](Table& t) { t.Edit(); t.SetFloat("Amount", 1); t.Post(); }, "C", 3},
      {"delete", [](Table& t) { t.Delete(); }, "B", 2},
      {"flush", [](Table& t) { t.FlushAppends(); }, "C", 3},
      {"mode off", [](Table& t) { t.SetDeferredAppends(false); }, "C", 3},
      {"close", [](Table& t) { t.Close(); t.Open(); EXPECT_TRUE(t.DeferredAppends()); }, "A", 3},
  };
  for (const Use& u : uses) {
    t_->SetIndexFieldNames("");
    t_->DeleteAll();
    t_->SetDeferredAppends(true);
    const int before = faults_->statements_run();
    Append("B", 1);
    Append("A", 2);
    Append("C", 3);
    EXPECT_EQ(faults_->statements_run(), before) << u.name;
    u.run(*t_);
    EXPECT_EQ(t_->AsString("Code"), u.code) << u.name;
    EXPECT_EQ(Stored(), u.stored) << u.name;
  }
}

TEST_P(DeferredAppendTest, RowsAreWrittenInOrderInBatchesOfOneColumnSet) {
  // Thousands of rows travel in a few statements (a full batch is written
  // by the Post that fills it); a row that sets other columns starts a new
  // batch.
  const int before = faults_->statements_run();
  char code[16];
  for (int i = 0; i < 4300; ++i) {
    std::snprintf(code, sizeof code, "C%05d", i);
    Append(code, i);
  }
  Append("D", 4300, true);
  t_->FlushAppends();
  EXPECT_LT(faults_->statements_run() - before, 20);
  EXPECT_EQ(t_->AsString("Note"), "D");  // the last row written
  int expected = 0;
  for (t_->First(); !t_->Eof(); t_->Next()) {
    if (t_->AsInteger("Seq") != expected) break;
    ++expected;
  }
  EXPECT_EQ(expected, 4301);
  t_->SetFiltered(false);
  EXPECT_EQ(t_->RecordCount(), 4301);
}

// A Post that writes at once (an insert that sets no column) still writes
// after the rows kept before it.
TEST_P(DeferredAppendTest, RowsPostedEarlierAreWrittenEarlier) {
  Append("A", 1);
  Append("B", 2);
  t_->Append();
  t_->Post();
  t_->SetIndexFieldNames("Yr");  // no row sets it: insertion order
  std::vector<std::string> codes;
  for (t_->First(); !t_->Eof(); t_->Next()) codes.push_back(t_->AsString("Code"));
  EXPECT_EQ(codes, (std::vector<std::string>{"A", "B", ""}));
}

TEST_P(DeferredAppendTest, AFailedWriteRaisesFromItsTriggerAndDropsTheRows) {
  Append("A", 1);
  Append("B", 2);
  faults_->FailAt(1);
  EXPECT_THROW(t_->RecordCount(), EDatabaseError);
  faults_->FailAt(0);
  EXPECT_EQ(t_->RecordCount(), 0);

  // Rolled back: DiscardAppends drops what is kept and ends the mode.
  {
    Transaction tx(conn_);
    Append("C", 3);
    t_->DiscardAppends();
  }
  EXPECT_FALSE(t_->DeferredAppends());
  EXPECT_EQ(Stored(), 0);
  EXPECT_TRUE(t_->IsEmpty());
}

TEST_P(TableTest, AFailedStatementLeavesCursorAndDataAsTheyWere) {
  AddScrambled(30);
  conn_.Close();
  conn_.SetSessionDecorator(FailNthStatement(0));
  db_->Open(conn_);
  auto& faults = dynamic_cast<FaultSession&>(conn_.session());
  Table t(conn_, schema_.tables[0]);
  t.Open();
  t.First();
  t.MoveBy(25);
  ASSERT_EQ(t.AsInteger("Seq"), 25);

  faults.FailAt(1);
  EXPECT_THROW(t.Locate("Code", {"C0003"}), EDatabaseError);
  EXPECT_EQ(t.AsInteger("Seq"), 25);

  t.Append();
  t.SetString("Code", "NEW");
  faults.FailAt(1);
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(t.state(), Table::State::kInsert);  // the edit can be posted again
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 30);
  EXPECT_EQ(t.AsInteger("Seq"), 25);
}

TEST_P(TableTest, ATransactionRolledBackWritesNothing) {
  {
    Transaction tx(conn_);
    Add("T", 1, "A");
  }
  EXPECT_EQ(items_->RecordCount(), 0);
  {
    Transaction tx(conn_);
    Add("T", 1, "A");
    tx.Commit();
  }
  EXPECT_EQ(items_->RecordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, TableTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, DeferredAppendTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

}  // namespace
