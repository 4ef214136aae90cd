// A throw-away data folder with one database, for tests that need a real
// database behind an alias: the tests of the data layer and the page tests.
//
//   TestDataFolder folder(DbEngine::kSQLite);          // alias "TestDb"
//   folder.Insert("bondmstr", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, ...});
//   TWebDataModule1 dm;
//   OpenWebData(folder.alias(), dm);                   // ORVELWEB_HOME is set
//
// The folder holds <alias>.UDL, the database (SQLite: <alias>.sqlite beside
// it; PostgreSQL: a private schema in the server that ORVEL_TEST_PG names,
// reached through the UDL's "options" search path) with every table of the
// schema, and an empty Tavrin.ini unless the test writes one. While the
// object lives, ORVELWEB_HOME names the folder; the destructor restores the
// previous value and removes the folder (and drops the PostgreSQL schema).
//
// Engine-parameterised suites:
//   class MyTest : public DbEngineTest {};
//   TEST_P(MyTest, ...) { TestDataFolder& f = folder(); ... }
//   INSTANTIATE_TEST_SUITE_P(Engines, MyTest, AllDbEngines(), DbEngineName);
// The PostgreSQL case is skipped when ORVEL_TEST_PG is not set.
//
// Not thread-safe: one folder per test, set up and torn down on the test's
// thread (ORVELWEB_HOME is process-wide).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/value.h"

namespace orvel_test {

enum class DbEngine { kSQLite, kPostgreSQL };

// The libpq connection string of the test server, or nullopt.
std::optional<std::string> TestPgConnInfo();

using Fields = std::vector<std::pair<std::string, platform::ado::Value>>;

class TestDataFolder {
 public:
  // Throws (EDatabaseError) when the database cannot be made, e.g. for
  // PostgreSQL without ORVEL_TEST_PG.
  explicit TestDataFolder(DbEngine engine, std::string alias = "TestDb");
  ~TestDataFolder();
  TestDataFolder(const TestDataFolder&) = delete;
  TestDataFolder& operator=(const TestDataFolder&) = delete;

  DbEngine engine() const { return engine_; }
  const std::string& path() const { return path_; }
  const std::string& alias() const { return alias_; }

  // A direct connection to the database, for seeding and checking.
  platform::ado::Connection& conn() { return *conn_; }

  // Appends one row to `table` (a table of the schema); columns not named
  // are NULL (key and index columns their empty default).
  void Insert(const std::string& table, const Fields& fields);

  // Writes a file of the folder (e.g. "Tavrin.ini", or a second .UDL), and
  // the folders on its path.
  void WriteFile(const std::string& name, const std::string& content);

  // The text of a Data Link file that names this folder's database.
  const std::string& udl_text() const { return udl_text_; }

 private:
  DbEngine engine_;
  std::string alias_;
  std::string path_;
  std::string pg_schema_;
  std::string udl_text_;
  std::optional<std::string> old_home_;
  std::unique_ptr<platform::ado::Connection> conn_;
};

// ---- Engine-parameterised suites ------------------------------------------

inline auto AllDbEngines() { return ::testing::Values(DbEngine::kSQLite, DbEngine::kPostgreSQL); }
std::string DbEngineName(const ::testing::TestParamInfo<DbEngine>& info);

class DbEngineTest : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override;
  void TearDown() override { folder_.reset(); }
  TestDataFolder& folder() { return *folder_; }

 private:
  std::unique_ptr<TestDataFolder> folder_;
};

}  // namespace orvel_test
