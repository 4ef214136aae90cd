/*
 * Builds a throwaway demo database in a fresh folder and takes it down again. The constructor
 * points ORVELWEB_HOME at the folder, opens SQLite or a private PostgreSQL schema, creates and
 * fills the tables, and last writes the UDL file describing the same connection. A failed
 * construction and the destructor share one removal routine, which goes by the stored path and
 * schema name.
 */
#include "bench/bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/schema.h"
#include "platform/ado/connection.h"
#include "platform/ado/connection_pool.h"
#include "platform/ado/schema_desc.h"
#include "tools/orvel_db/demo_data.h"

namespace bench_support {

DemoDatabase::DemoDatabase(bool postgres, int issues) {
  char tmpl[] = "/tmp/orvel-bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  setenv("ORVELWEB_HOME", path_.c_str(), 1);
  // A database that cannot be made or filled leaves no folder or schema.
  try {
    platform::ado::Connection conn;
    std::string udl = "[oledb]\r\n";
    if (postgres) {
      pg_ = std::getenv("ORVEL_TEST_PG");
      // Set before the schema is created, because Remove drops a schema only when this name is
      // filled. The process id keeps benchmarks running at the same time apart.
      schema_ = "orvel_bench_" + std::to_string(getpid());
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(pg_);
      admin.Execute("CREATE SCHEMA \"" + schema_ + "\"");
      conn.OpenPostgreSQL(pg_ + " options='-csearch_path=" + schema_ + "'");
      udl += "Provider=PostgreSQL";
      std::string pairs = pg_;
      // Spaces between the pairs become semicolons: "host=a dbname=b" turns into
      // "host=a;dbname=b".
      for (std::size_t at = 0; (at = pairs.find(' ', at)) != std::string::npos;) pairs[at] = ';';
      udl += ";" + pairs + ";options=\"-csearch_path=" + schema_ + "\"\r\n";
    } else {
      platform::ado::OpenOptions create;
      create.create_if_missing = true;
      conn.OpenSQLite(path_ + "/Bench.sqlite", create);
      udl += "Provider=SQLite;Data Source=Bench.sqlite\r\n";
    }
    platform::ado::CreateSchema(conn, WebDataSchema());
    orvel_db::DemoOptions options;
    options.issues = issues;
    orvel_db::FillDemoData(conn, options);
    std::ofstream(path_ + "/Bench.UDL") << udl;
  } catch (...) {
    Remove();
    throw;
  }
}

DemoDatabase::~DemoDatabase() {
  // The pool is emptied first, so that its connections do not outlive the file or schema they were
  // opened on.
  platform::ado::ConnectionPool::Shared().Clear();
  Remove();
}

void DemoDatabase::Remove() {
  if (!schema_.empty()) {
    // Errors stop here: one leaving the destructor would end the process, and one during a failed
    // construction would replace the original exception. The folder is still removed afterwards.
    try {
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(pg_);
      // Keeps the server from sending a notice about the objects that CASCADE drops.
      admin.Execute("SET client_min_messages TO warning");
      admin.Execute("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    } catch (...) {
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool SkipWithoutPgServer(benchmark::State& state, bool postgres) {
  if (!postgres || std::getenv("ORVEL_TEST_PG") != nullptr) return false;
  state.SkipWithError("ORVEL_TEST_PG is not set");
  for (auto _ : state) {
  }
  return true;
}

}  // namespace bench_support
