#include "tests/platform/ado/test_db.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/errors.h"

namespace ado_test {

std::string EngineName(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kSQLite ? "SQLite" : "PostgreSQL";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string MakeTempFolder() {
  std::string templ = (std::filesystem::temp_directory_path() / "orvel-ado-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

namespace {

// A name no other test (or test process) uses at the same time.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "ado_t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

TestDb::TestDb(Engine engine) : engine_(engine), folder_(MakeTempFolder()) {
  udl_path_ = folder_ + "/TestDb.UDL";
  if (engine == Engine::kSQLite) {
    platform::ado::Connection create;
    create.OpenSQLite(folder_ + "/test.sqlite", {.create_if_missing = true});
    WriteFile(udl_path_, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                         "Provider=SQLite;Data Source=test.sqlite\r\n");
    return;
  }
  const char* conninfo = std::getenv("ORVEL_TEST_PG");
  if (conninfo == nullptr || *conninfo == '\0') {
    available_ = false;
    return;
  }
  pg_schema_ = UniqueName();
  platform::ado::Connection admin;
  admin.OpenPostgreSQL(conninfo);
  admin.Execute("CREATE SCHEMA \"" + pg_schema_ + "\"");
  // The conninfo of the test server is plain "key=value" words; each becomes
  // a Data Link property, and the schema is chosen through libpq's options.
  std::string udl = "[oledb]\r\nProvider=PostgreSQL";
  std::string words = conninfo;
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    if (end > start) udl += ";" + words.substr(start, end - start);
    start = end + 1;
  }
  udl += ";options=\"-c search_path=" + pg_schema_ + "\"\r\n";
  WriteFile(udl_path_, udl);
}

TestDb::~TestDb() {
  if (!pg_schema_.empty()) {
    try {
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
      admin.Execute("DROP SCHEMA \"" + pg_schema_ + "\" CASCADE");
    } catch (const OrvelError&) {
      // A schema left behind only costs space on the throw-away server.
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void TestDb::Open(platform::ado::Connection& conn) const { conn.OpenDataLink(udl_path_); }

}  // namespace ado_test
