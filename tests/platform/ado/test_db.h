// A fresh, private database for each test, on each engine: SQLite in a
// temporary folder (always), PostgreSQL in a schema of its own on the
// server named by ORVEL_TEST_PG (skipped when that is not set). Each
// database is reached through a Data Link file, as the site reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ado/connection.h"
#include "platform/ado/value.h"

namespace ado_test {

using platform::ado::Engine;

std::string EngineName(const testing::TestParamInfo<Engine>& info);

class TestDb {
 public:
  // Creates the empty database; GTEST_SKIP-worthy when the engine is not
  // available (check available()).
  explicit TestDb(Engine engine);
  ~TestDb();

  bool available() const { return available_; }
  Engine engine() const { return engine_; }
  // The folder holding the Data Link file (and, for SQLite, the database).
  const std::string& folder() const { return folder_; }
  // The Data Link file of the database.
  const std::string& udl_path() const { return udl_path_; }

  // Opens `conn` on the database through its Data Link file.
  void Open(platform::ado::Connection& conn) const;

 private:
  Engine engine_;
  bool available_ = true;
  std::string folder_;
  std::string udl_path_;
  std::string pg_schema_;
};

// A test over a new database of each engine holding the table `marker`
// with the one row v = 1.
class MarkerDbTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDb>(GetParam());
    if (!db_->available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
    platform::ado::Connection conn;
    db_->Open(conn);
    conn.Execute("CREATE TABLE marker (v INTEGER)");
    conn.Execute("INSERT INTO marker VALUES (1)");
  }
  std::unique_ptr<TestDb> db_;
};

// Writes `bytes` to `path` (binary).
void WriteFile(const std::string& path, const std::string& bytes);

// A new empty temporary folder.
std::string MakeTempFolder();

}  // namespace ado_test
