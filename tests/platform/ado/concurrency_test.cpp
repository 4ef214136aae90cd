// Pages run in parallel, each on its own connection to the same database:
// writers queue behind each other instead of failing, and readers see
// whole transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/table.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;

// Four threads write and read back one shared table, each through its own Connection and Table,
// and the main thread counts the rows once they have finished. RunsDesc describes that table both
// for creating it and for opening it, so its column names must stay in step with the setters and
// filters used by the workers. The workers share only the schema and an atomic failure counter,
// which is checked after the joins.
TableDesc RunsDesc() {
  TableDesc t;
  t.name = "Runs";
  t.columns = {{"AUser", ColumnType::kText, 8}, {"ILine", ColumnType::kInt32}};
  t.key = {"AUser", "ILine"};
  return t;
}

class AdoConcurrency : public testing::TestWithParam<Engine> {};

TEST_P(AdoConcurrency, ParallelConnectionsWriteAndReadTheSameTables) {
  ado_test::TestDb db(GetParam());
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  const SchemaDesc schema{{RunsDesc()}};
  {
    Connection conn;
    db.Open(conn);
    CreateSchema(conn, schema);
  }
  constexpr int kThreads = 4, kRuns = 5, kLines = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      try {
        Connection conn;
        db.Open(conn);
        Table lines(conn, schema.tables[0]);
        lines.Open();
        for (int r = 0; r < kRuns; ++r) {
          // Thread and run number together make the user unique, such as "U2_3", so no two runs
          // collide on the key.
          const std::string user = "U" + std::to_string(w) + "_" + std::to_string(r);
          {
            Transaction tx(conn);
            for (int i = 0; i < kLines; ++i) {
              lines.Append();
              lines.SetString("AUser", user);
              lines.SetInteger("ILine", i);
              lines.Post();
            }
            tx.Commit();
          }
          // A run is seen whole: all its lines, in order.
          lines.SetFilter({{"AUser", FilterOp::kEq, user}});
          lines.SetFiltered(true);
          int expected = 0;
          for (lines.First(); !lines.Eof(); lines.Next()) {
            if (lines.AsInteger("ILine") != expected++) ++failures;
          }
          if (expected != kLines) ++failures;
          lines.SetFiltered(false);
        }
      } catch (const OrvelError& e) {
        // An exception that leaves a thread's function ends the whole process, so it is turned
        // into a test failure here.
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  Connection conn;
  db.Open(conn);
  Table lines(conn, schema.tables[0]);
  lines.Open();
  // 4 threads x 5 runs x 10 lines make 200 rows.
  EXPECT_EQ(lines.RecordCount(), kThreads * kRuns * kLines);
}

INSTANTIATE_TEST_SUITE_P(Engines, AdoConcurrency, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

}  // namespace
