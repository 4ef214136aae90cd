/*
 * Builds a temporary data folder with a database in it, and takes both down again. The constructor
 * goes from folder to environment variable to database to tables, and writes the Data Link file
 * last. It composes that file's text beside its own connection, so that code opening the alias and
 * the test's direct connection reach the same database. The destructor lets go of every connection
 * before it removes what they were using. The parameterised fixture makes one such folder for each
 * test.
 */
#include "tests/support/test_database.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/errors.h"
#include "core/schema.h"
#include "platform/ado/connection_pool.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/table.h"
#include "tests/support/aged_file.h"

namespace orvel_test {

namespace {

// libpq "key=value key='value with blanks'" split into pairs.
std::vector<std::pair<std::string, std::string>> ParseConnInfo(const std::string& s) {
  // For example, host=db password='a b' gives the pairs (host, db) and (password, a b).
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::size_t eq = s.find('=', i);
    // Trailing text without an equals sign ends the parse; the pairs found so far are kept.
    if (eq == std::string::npos) break;
    std::string key = s.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') {
        // A backslash makes the next character literal, so 'it\'s' gives it's instead of ending at
        // the inner quote.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i++];
      }
      ++i;
    } else {
      while (i < s.size() && s[i] != ' ') value += s[i++];
    }
    out.emplace_back(key, value);
  }
  return out;
}

std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The process id separates test processes running side by side, the counter separates folders
  // within one process, and the random part makes a clash with a schema left by an earlier run
  // unlikely.
  return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

std::optional<std::string> TestPgConnInfo() {
  const char* v = std::getenv("ORVEL_TEST_PG");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

TestDataFolder::TestDataFolder(DbEngine engine, std::string alias) : engine_(engine), alias_(std::move(alias)) {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/orvel-data.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw EFileError("cannot create a temporary data folder");
  path_ = tmpl;
  // Stays empty when the variable was not set, which tells the destructor to unset it rather than
  // restore a value.
  if (const char* home = std::getenv("ORVELWEB_HOME")) old_home_ = home;
  setenv("ORVELWEB_HOME", path_.c_str(), 1);
  WriteFile("Tavrin.ini", "");

  conn_ = std::make_unique<platform::ado::Connection>();
  if (engine_ == DbEngine::kSQLite) {
    const std::string file = alias_ + ".sqlite";
    platform::ado::OpenOptions create;
    create.create_if_missing = true;
    conn_->OpenSQLite(path_ + "/" + file, create);
    udl_text_ = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=" +
                file + "\r\n";
  } else {
    std::optional<std::string> info = TestPgConnInfo();
    if (!info) throw EDatabaseError("ORVEL_TEST_PG is not set");
    pg_schema_ = "orvel_t_" + UniqueSuffix();
    {
      // The schema must exist before the tables are made, because conn_ has it as its only search
      // path.
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(*info);
      admin.Execute("CREATE SCHEMA \"" + pg_schema_ + "\"");
    }
    conn_->OpenPostgreSQL(*info + " options='-csearch_path=" + pg_schema_ + "'");
    udl_text_ = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=PostgreSQL";
    // Semicolons separate the pairs here, where libpq uses blanks, so each value is quoted again
    // in this file's style.
    for (const auto& [k, v] : ParseConnInfo(*info)) udl_text_ += ";" + k + "=\"" + v + "\"";
    udl_text_ += ";options=\"-csearch_path=" + pg_schema_ + "\"\r\n";
  }
  platform::ado::CreateSchema(*conn_, WebDataSchema());
  WriteFile(alias_ + ".UDL", udl_text_);
}

TestDataFolder::~TestDataFolder() {
  // Kept page connections would hold the database open past the folder.
  platform::ado::ConnectionPool::Shared().Clear();
  // An exception leaving a destructor would end the test program, and the environment and folder
  // still have to be restored after a failed drop.
  try {
    if (!pg_schema_.empty()) {
      conn_->Close();
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(*TestPgConnInfo());
      // Keeps the server's notice about the objects dropped by CASCADE out of the test output.
      admin.Execute("SET client_min_messages TO warning");
      admin.Execute("DROP SCHEMA \"" + pg_schema_ + "\" CASCADE");
    }
  } catch (...) {
  }
  conn_.reset();
  if (old_home_) {
    setenv("ORVELWEB_HOME", old_home_->c_str(), 1);
  } else {
    unsetenv("ORVELWEB_HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TestDataFolder::Insert(const std::string& table, const Fields& fields) {
  platform::ado::Table t(*conn_, WebDataTable(table));
  t.Open();
  t.Append();
  for (const auto& [name, value] : fields) t.SetValue(name, value);
  t.Post();
  t.Close();
}

void TestDataFolder::WriteFile(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a write that fails only then is still caught by the check
  // below.
  out.close();
  if (!out) throw EFileError("cannot write " + name + " in the test data folder");
  if (name == "Tavrin.ini") orvel_test::AgeFile(path_ + "/" + name);
}

std::string DbEngineName(const ::testing::TestParamInfo<DbEngine>& info) {
  return info.param == DbEngine::kSQLite ? "SQLite" : "PostgreSQL";
}

void DbEngineTest::SetUp() {
  // Tested before the folder is made, since its constructor would throw here. The skip returns
  // from SetUp and the test body does not run, so folder() is not called on an empty pointer.
  if (GetParam() == DbEngine::kPostgreSQL && !TestPgConnInfo()) {
    GTEST_SKIP() << "ORVEL_TEST_PG is not set; PostgreSQL case skipped";
  }
  folder_ = std::make_unique<TestDataFolder>(GetParam());
}

}  // namespace orvel_test
