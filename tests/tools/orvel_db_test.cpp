// The orvel-db tool run as an operator runs it: create-demo makes the
// default database CalderixMainDb on the engine asked (so a site over
// PostgreSQL needs no hand edit of its Data Link file), its settings file
// and documents, and a second run changes nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "tests/support/test_database.h"

extern char** environ;

namespace {

using orvel_test::DbEngine;
using platform::ado::Connection;

// Runs orvel-db with `args`; its exit status (-1 when it did not exit).
int RunOrvelDb(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = ORVEL_DB_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int64_t Issues(Connection& conn) {
  std::vector<platform::ado::Row> rows;
  conn.session().Run("SELECT count(*) FROM \"bondmstr\"", {}, &rows);
  return rows.at(0).at(0).AsInt();
}

class CreateDemoTest : public ::testing::TestWithParam<DbEngine> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel-db-tool.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    if (GetParam() == DbEngine::kPostgreSQL) {
      const std::optional<std::string> info = orvel_test::TestPgConnInfo();
      if (!info) GTEST_SKIP() << "ORVEL_TEST_PG is not set; PostgreSQL case skipped";
      schema_ = "orvel_tool_" + std::to_string(::getpid());
      Connection admin;
      admin.OpenPostgreSQL(*info);
      admin.Execute("CREATE SCHEMA \"" + schema_ + "\"");
      conninfo_ = *info + " options='-csearch_path=" + schema_ + "'";
    }
  }
  void TearDown() override {
    if (!schema_.empty()) {
      Connection admin;
      admin.OpenPostgreSQL(*orvel_test::TestPgConnInfo());
      admin.Execute("SET client_min_messages TO warning");
      admin.Execute("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string root_;
  std::string schema_;
  std::string conninfo_;
};

TEST_P(CreateDemoTest, MakesTheDefaultDatabaseOnTheEngineAsked) {
  const std::filesystem::path data = root_ + "/site";
  std::vector<std::string> args = {"create-demo", "--data", data.string(), "--issues", "3"};
  if (GetParam() == DbEngine::kPostgreSQL) {
    EXPECT_EQ(RunOrvelDb({"create-demo", "--data", data.string(), "--engine", "postgresql"}), 2);
    EXPECT_FALSE(std::filesystem::exists(data / "CalderixMainDb.UDL"));
    args.insert(args.end(), {"--engine", "postgresql", "--conninfo", conninfo_});
  }
  ASSERT_EQ(RunOrvelDb(args), 0);

  const std::string udl = ReadFile(data / "CalderixMainDb.UDL");
  EXPECT_NE(udl.find(GetParam() == DbEngine::kPostgreSQL ? "Provider=PostgreSQL;" : "Provider=SQLite;"),
            std::string::npos)
      << udl;
  EXPECT_EQ(std::filesystem::exists(data / "CalderixMainDb.sqlite"), GetParam() == DbEngine::kSQLite);
  EXPECT_NE(ReadFile(data / "Tavrin.ini").find("BONDSALESTATUS=ACTIVE\r\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(data / "docs"));
  {
    Connection conn;
    conn.OpenDataLink((data / "CalderixMainDb.UDL").string());
    EXPECT_EQ(conn.engine(), GetParam() == DbEngine::kPostgreSQL ? platform::ado::Engine::kPostgreSQL
                                                                  : platform::ado::Engine::kSQLite);
    EXPECT_EQ(Issues(conn), 3);
  }

  // Run again: the database is there, nothing is done.
  ASSERT_EQ(RunOrvelDb(args), 0);
  EXPECT_EQ(ReadFile(data / "CalderixMainDb.UDL"), udl);
  Connection conn;
  conn.OpenDataLink((data / "CalderixMainDb.UDL").string());
  EXPECT_EQ(Issues(conn), 3);
}

// Before: the tool read the connection string its own way, apart from
// libpq: a password after a tab or a line break, or in a URI with query
// parameters, was written to the Data Link file as part of another value.
TEST_P(CreateDemoTest, PasswordOfAnyConnectionStringFormIsNotWritten) {
  if (GetParam() != DbEngine::kPostgreSQL) GTEST_SKIP() << "a connection string is PostgreSQL's";
  const std::string password = "OrvelToolPw1";
  // The same server as a URI: the test's key=value pairs as query parameters.
  std::string uri = "postgresql://?password=" + password;
  std::istringstream pairs(*orvel_test::TestPgConnInfo());
  for (std::string pair; pairs >> pair;) uri += "&" + pair;
  uri += "&options=-csearch_path%3D" + schema_;
  const struct {
    const char* name;
    std::string conninfo;
    int status;
  } cases[] = {
      {"after a tab", conninfo_ + "\tpassword=" + password, 0},
      {"after a line break", "password=" + password + "\n" + conninfo_, 0},
      {"in a URI", uri, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path data = root_ + "/" + c.name;
    EXPECT_EQ(RunOrvelDb({"create-demo", "--data", data.string(), "--issues", "1", "--engine", "postgresql",
                          "--conninfo", c.conninfo}),
              c.status);
    const std::string udl = ReadFile(data / "CalderixMainDb.UDL");
    EXPECT_EQ(udl.find(password), std::string::npos) << udl;
    if (c.status == 0) {
      Connection conn;
      conn.OpenDataLink((data / "CalderixMainDb.UDL").string());
      EXPECT_EQ(Issues(conn), 1);
    }
    // Each case makes the schema's tables anew.
    Connection admin;
    admin.OpenPostgreSQL(conninfo_);
    admin.Execute("SET client_min_messages TO warning");
    admin.Execute("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    admin.Execute("CREATE SCHEMA \"" + schema_ + "\"");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CreateDemoTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
