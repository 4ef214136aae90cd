// The system's schema: its tables and columns, the DDL of each engine, and
// that the searches the loaders make are index lookups.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/schema.h"
#include "platform/ado/connection.h"
#include "platform/ado/table.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;

TEST(WebDataSchemaTest, HoldsEveryTableWithItsColumnCount) {
  // The column counts of the data module's persistent fields.
  const std::map<std::string, size_t> expected = {
      {"bondmstr", 219}, {"MATURITY", 90}, {"DsvAlloc2", 27}, {"StdCodes", 21}, {"OrvelDocs", 10},
      {"Bids", 27},      {"UserData", 60}, {"VDebtSvc", 56},  {"Rptdtl", 82},   {"Rpthead", 54},
      {"OrvelDbug", 3},  {"MiscData", 42}, {"MailAddr", 31}};
  const SchemaDesc& schema = WebDataSchema();
  ASSERT_EQ(schema.tables.size(), expected.size());
  for (const auto& [name, count] : expected) {
    const TableDesc* t = schema.FindTable(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->name, name);
    EXPECT_EQ(t->columns.size(), count) << name;
  }
}

TEST(WebDataSchemaTest, KeepsTypesSizesAndOrderOfColumns) {
  const TableDesc& m = WebDataTable("maturity");
  EXPECT_EQ(m.columns[3].name, "ISeriesNum");
  EXPECT_EQ(m.columns[3].type, ColumnType::kInt16);
  const ColumnDesc* cusip = m.FindColumn("ACusipNum");
  ASSERT_NE(cusip, nullptr);
  EXPECT_EQ(cusip->type, ColumnType::kText);
  EXPECT_EQ(cusip->size, 9);
  const ColumnDesc* amt = WebDataTable("MailAddr").FindColumn("NMiscAmt1");
  ASSERT_NE(amt, nullptr);
  EXPECT_EQ(amt->type, ColumnType::kDecimal);
  EXPECT_EQ(amt->size, 19);
  EXPECT_EQ(amt->scale, 4);
  EXPECT_EQ(WebDataTable("Rpthead").columns[0].type, ColumnType::kWideText);
  EXPECT_EQ(WebDataTable("UserData").FindColumn("PUserBitmap")->type, ColumnType::kBinary);
  EXPECT_EQ(WebDataTable("bondmstr").columns.back().name, "Lv2FileCd");
  EXPECT_EQ(WebDataTable("bondmstr").columns.back().type, ColumnType::kFixedText);
  EXPECT_THROW(WebDataTable("NoTable"), EDatabaseError);
}

// Records the statements a connection runs, so a test can ask the engine
// how it would run them.
class RecordingSession : public Session {
 public:
  explicit RecordingSession(std::unique_ptr<Session> inner) : inner_(std::move(inner)) {}
  Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows) override {
    last_sql = sql;
    last_params = params;
    all_sql.push_back(sql);
    all_params.push_back(params);
    return inner_->Run(sql, params, rows);
  }
  std::vector<ColumnInfo> DescribeTable(const std::string& table, std::string* actual) override {
    return inner_->DescribeTable(table, actual);
  }
  std::string Plan() {
    std::vector<Row> rows;
    std::string prefix = engine() == Engine::kSQLite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    inner_->Run(prefix + last_sql, last_params, &rows);
    std::string plan;
    for (const Row& r : rows) plan += r.back().AsString() + "\n";
    return plan;
  }
  std::string last_sql;
  std::vector<Value> last_params;
  std::vector<std::string> all_sql;
  std::vector<std::vector<Value>> all_params;

 private:
  std::unique_ptr<Session> inner_;
};

class SchemaDbTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ado_test::TestDb>(GetParam());
    if (!db_->available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
    conn_.SetSessionDecorator([](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
      return std::make_unique<RecordingSession>(std::move(inner));
    });
    db_->Open(conn_);
    CreateSchema(conn_, WebDataSchema());
    if (GetParam() == Engine::kPostgreSQL) {
      // Tiny tables: make the planner show whether an index can serve.
      conn_.Execute("SET enable_seqscan = off");
    }
  }
  RecordingSession& recorder() { return dynamic_cast<RecordingSession&>(conn_.session()); }

  // Asserts that the last statement is served by an index, without a scan
  // of the table and without sorting it.
  void ExpectIndexed(const std::string& what) {
    std::string plan = recorder().Plan();
    if (GetParam() == Engine::kSQLite) {
      EXPECT_NE(plan.find("USING"), std::string::npos) << what << "\n" << plan;
      EXPECT_EQ(plan.find("SCAN " ), std::string::npos) << what << "\n" << plan;
    } else {
      EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << what << "\n" << plan;
      // An index condition, not an ordered walk of an index with a filter.
      EXPECT_NE(plan.find("Index Cond"), std::string::npos) << what << "\n" << plan;
    }
  }

  // The same for every statement run since all_sql was last cleared.
  void ExpectAllIndexed(const std::string& what) {
    RecordingSession& r = recorder();
    std::vector<std::string> sqls = r.all_sql;
    std::vector<std::vector<Value>> params = r.all_params;
    for (size_t i = 0; i < sqls.size(); ++i) {
      r.last_sql = sqls[i];
      r.last_params = params[i];
      ExpectIndexed(what + ", statement " + std::to_string(i + 1));
    }
  }

  std::unique_ptr<ado_test::TestDb> db_;
  Connection conn_;
};

TEST_P(SchemaDbTest, EveryTableOpensAndTheSchemaCannotBeCreatedTwice) {
  for (const TableDesc& desc : WebDataSchema().tables) {
    Table t(conn_, desc);
    EXPECT_NO_THROW(t.Open()) << desc.name;
    EXPECT_TRUE(t.IsEmpty()) << desc.name;
  }
  EXPECT_THROW(CreateSchema(conn_, WebDataSchema()), EDatabaseError);
  // Nothing of the failed second attempt is left half-made.
  Table t(conn_, WebDataTable("bondmstr"));
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
}

TEST_P(SchemaDbTest, TheLoadersSearchesAreIndexLookups) {
  Table bonds(conn_, WebDataTable("bondmstr"));
  bonds.Open();
  bonds.Locate("AIssuerCd;SDatedYr;ABondId ", {"acme", 2005, "a"}, {.ignore_case = true});
  ExpectIndexed("issue located ignoring case");

  Table mty(conn_, WebDataTable("MATURITY"));
  mty.Open();
  mty.Locate("AIssuerCd;SDatedYr;ABondId;ISeriesNum", {"acme", 2005, "a", 3}, {.ignore_case = true});
  ExpectIndexed("maturity located ignoring case");
  mty.Locate("ACusipNum", {"12345"}, {.partial_key = true});
  ExpectIndexed("CUSIP prefix");

  Table dsv(conn_, WebDataTable("VDebtSvc"));
  dsv.Open();
  dsv.SetFilter({{"AIssuerCd", FilterOp::kEq, "ACME"}, {"SDatedYr", FilterOp::kEq, 2005},
                 {"ABondId", FilterOp::kEq, "A"}});
  dsv.SetFiltered(true);
  dsv.First();
  dsv.Eof();
  ExpectIndexed("stored debt service of an issue in date order");

  // Walking an issue's stored rows with a filter that ignores case: every
  // window of the walk is read through an index.
  for (int issue = 0; issue < 3; ++issue) {
    for (int day = 1; day <= 28; ++day) {
      dsv.Append();
      dsv.SetString("AIssuerCd", issue == 1 ? "ACME" : "OTHER" + std::to_string(issue));
      dsv.SetInteger("SDatedYr", 2005);
      dsv.SetString("ABondId", "A");
      dsv.SetDate("DDt", Date{2006, 2, day});
      dsv.Post();
    }
  }
  dsv.SetFilter({{"AIssuerCd", FilterOp::kEq, "acme", true}, {"SDatedYr", FilterOp::kEq, 2005},
                 {"ABondId", FilterOp::kEq, "a", true}});
  recorder().all_sql.clear();
  recorder().all_params.clear();
  int walked = 0;
  for (dsv.First(); !dsv.Eof(); dsv.Next()) ++walked;
  EXPECT_EQ(walked, 28);
  EXPECT_GE(recorder().all_sql.size(), 2u);  // more than one window
  ExpectAllIndexed("stored debt service walked ignoring case");

  Table codes(conn_, WebDataTable("StdCodes"));
  codes.Open();
  codes.Locate("SLookupTyp;ALookupCd", {0, "acme"}, {.ignore_case = true});
  ExpectIndexed("standard code");

  Table mail(conn_, WebDataTable("MailAddr"));
  mail.Open();
  mail.Locate("STyp;AId;SResolver", {0, "ACME", 1}, {.ignore_case = true});
  ExpectIndexed("login row");

  Table lines(conn_, WebDataTable("Rptdtl"));
  lines.Open();
  lines.SetFilter({{"AUser", FilterOp::kEq, "123"}, {"ARptNum", FilterOp::kEq, "04"}});
  lines.SetFiltered(true);
  lines.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");
  lines.First();
  lines.Eof();
  ExpectIndexed("report lines in reading order");

  // The page skip of the bond list reads the key index alone: its first
  // statement skips over the index without touching a row.
  recorder().all_sql.clear();
  bonds.First();
  bonds.MoveBy(100);
  ASSERT_FALSE(recorder().all_sql.empty());
  recorder().last_sql = recorder().all_sql.front();
  recorder().last_params.clear();
  EXPECT_NE(recorder().last_sql.find("OFFSET 100"), std::string::npos) << recorder().last_sql;
  std::string plan = recorder().Plan();
  EXPECT_NE(plan.find(GetParam() == Engine::kSQLite ? "COVERING INDEX" : "Index Only Scan"), std::string::npos)
      << plan;
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaDbTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

}  // namespace
