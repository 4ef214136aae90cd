// Statements are prepared once per connection and run again with new
// values: the results are those of a fresh statement each time, also after
// the table changed shape underneath and after a statement failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/table.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;

std::vector<Row> Rows(Connection& conn, const std::string& sql, const std::vector<Value>& params = {}) {
  std::vector<Row> rows;
  conn.session().Run(sql, params, &rows);
  return rows;
}

class StatementReuseTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ado_test::TestDb>(GetParam());
    if (!db_->available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
    db_->Open(conn_);
    conn_.Execute("CREATE TABLE t (k INTEGER NOT NULL UNIQUE, name VARCHAR(20))");
    for (int k = 1; k <= 5; ++k) {
      conn_.Execute("INSERT INTO t (k, name) VALUES ($1, $2)", {Value(k), Value("n" + std::to_string(k))});
    }
  }
  std::unique_ptr<ado_test::TestDb> db_;
  Connection conn_;
};

const char* const kByKey = "SELECT k, name FROM t WHERE k >= $1 AND k <= $2 ORDER BY k";

// Each run of one text with other values gives what those values select,
// including the first runs (before and after the text is kept prepared).
TEST_P(StatementReuseTest, RebindingGivesEachRunItsOwnRows) {
  struct Case {
    int lo, hi;
    std::vector<int> keys;
  };
  const Case cases[] = {{1, 5, {1, 2, 3, 4, 5}}, {2, 3, {2, 3}}, {4, 9, {4, 5}}, {6, 9, {}},
                        {1, 1, {1}},             {3, 2, {}},     {1, 5, {1, 2, 3, 4, 5}}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::vector<Row> rows = Rows(conn_, kByKey, {Value(c.lo), Value(c.hi)});
      std::vector<int> keys;
      for (const Row& r : rows) {
        keys.push_back(static_cast<int>(r[0].AsInt()));
        EXPECT_EQ(r[1].AsString(), "n" + std::to_string(r[0].AsInt()));
      }
      EXPECT_EQ(keys, c.keys) << "k from " << c.lo << " to " << c.hi << ", round " << round;
    }
  }
}

// The table is dropped and made again with other column types and rows; the
// same statement text then reads the new table (a kept plan of the old
// shape would fail or read the old types).
TEST_P(StatementReuseTest, SameTextAfterTheTableChangedShape) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Rows(conn_, kByKey, {Value(2), Value(2)}).size(), 1u);
  conn_.Execute("DROP TABLE t");
  conn_.Execute("CREATE TABLE t (k INTEGER NOT NULL, name INTEGER, extra INTEGER)");
  conn_.Execute("INSERT INTO t (k, name, extra) VALUES (2, 42, 7)");
  std::vector<Row> rows = Rows(conn_, kByKey, {Value(1), Value(3)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].kind(), Value::Kind::kInt);
  EXPECT_EQ(rows[0][1].AsInt(), 42);

  // A dataset opened on the connection sees the new column list too.
  TableDesc desc;
  desc.name = "t";
  desc.columns = {{"k", ColumnType::kInt32}, {"extra", ColumnType::kInt32}};
  desc.key = {"k"};
  conn_.Execute("ALTER TABLE t ADD COLUMN orvel_row INTEGER");
  Table table(conn_, desc);
  table.Open();
  EXPECT_EQ(table.AsInteger("extra"), 7);
}

// Datasets over one session share what they derive from a description
// until the session drops its table descriptions: a table made again with
// its columns in another order and spelling is read as it is now, and a
// description object that now lists other columns (as one made later at the
// same address would) gets its own columns, not the ones kept for the old.
TEST_P(StatementReuseTest, DatasetsFollowTheTableAndTheirOwnDescription) {
  conn_.Execute("ALTER TABLE t ADD COLUMN orvel_row INTEGER");
  TableDesc desc;
  desc.name = "t";
  desc.columns = {{"k", ColumnType::kInt32}, {"name", ColumnType::kText, 20}};
  desc.key = {"k"};
  for (int round = 0; round < 2; ++round) {
    Table a(conn_, desc);
    a.Open();
    EXPECT_EQ(a.AsString("name"), "n1") << round;
  }

  conn_.Execute("DROP TABLE t");
  conn_.Execute("CREATE TABLE t (\"NAME\" VARCHAR(20), k INTEGER NOT NULL, orvel_row INTEGER)");
  conn_.Execute("INSERT INTO t (\"NAME\", k, orvel_row) VALUES ('x', 1, 1)");
  {
    Table b(conn_, desc);
    b.Open();
    EXPECT_EQ(b.AsString("name"), "x");
    EXPECT_EQ(b.AsInteger("k"), 1);
  }

  desc.columns = {{"k", ColumnType::kInt32}};
  Table c(conn_, desc);
  c.Open();
  EXPECT_FALSE(c.HasField("name"));
  EXPECT_EQ(c.AsInteger("k"), 1);
  EXPECT_THROW(c.AsString("name"), EDatabaseError);
}

// A statement that fails (a duplicate key, a NULL where none may be) leaves
// the kept statement usable: the same text with good values works, and the
// other kept statements read the table as it is.
TEST_P(StatementReuseTest, FailedStatementLeavesItReusable) {
  const char* insert = "INSERT INTO t (k, name) VALUES ($1, $2)";
  for (int round = 0; round < 3; ++round) {
    EXPECT_THROW(conn_.Execute(insert, {Value(1), Value("dup")}), EDatabaseError) << round;
    EXPECT_THROW(conn_.Execute(insert, {Value(), Value("null")}), EDatabaseError) << round;
    conn_.Execute(insert, {Value(10 + round), Value("ok" + std::to_string(round))});
    EXPECT_EQ(Rows(conn_, kByKey, {Value(10), Value(19)}).size(), static_cast<size_t>(round + 1));
  }
  // Inside a transaction the failure aborts it; after the rollback the same
  // statements run again.
  conn_.Begin();
  EXPECT_THROW(conn_.Execute(insert, {Value(1), Value("dup")}), EDatabaseError);
  conn_.Rollback();
  conn_.Execute(insert, {Value(20), Value("after")});
  std::vector<Row> rows = Rows(conn_, kByKey, {Value(1), Value(99)});
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows.back()[1].AsString(), "after");
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementReuseTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

}  // namespace
