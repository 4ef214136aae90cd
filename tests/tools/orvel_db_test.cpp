// The orvel-db tool run as an operator runs it: create-demo makes the
// default database CalderixMainDb on the engine asked (so a site over
// PostgreSQL needs no hand edit of its Data Link file), its settings file
// and documents, and a second run changes nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/login_token.h"
#include "platform/ado/connection.h"
#include "tests/support/test_database.h"

extern char** environ;

namespace {

using orvel_test::DbEngine;
using platform::ado::Connection;

// Starts orvel-db with `args`, its output to /dev/null (stderr too when
// `quietErrors`); its process id (-1 when it did not start).
pid_t StartOrvelDb(const std::vector<std::string>& args, bool quietErrors = false) {
  std::vector<char*> argv;
  std::string program = ORVEL_DB_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  if (quietErrors) posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return rc == 0 ? pid : -1;
}

// The exit status of the child `pid` (-1 when it did not exit).
int ExitStatus(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs orvel-db with `args`; its exit status (-1 when it did not exit).
int RunOrvelDb(const std::vector<std::string>& args) { return ExitStatus(StartOrvelDb(args)); }

// The names in `folder`, hidden ones included, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

// Before: a run stopped part-way left CalderixMainDb.UDL over an empty or
// half-filled database, without settings file or documents, and the next
// run answered "exists already; nothing done". A run cut short now leaves
// the data folder as it was (and, on PostgreSQL, no tables), a second run
// started meanwhile is refused without touching the first's work, and the
// next run removes what the killed one left and makes the folder whole.
TEST_P(CreateDemoTest, RunKilledPartWayLeavesTheFolderAsItWas) {
  const bool pg = GetParam() == DbEngine::kPostgreSQL;
  const std::string app = "orvel_cut_" + std::to_string(::getpid());
  const struct {
    const char* name;
    bool existing;  // a folder holding its own settings file already
  } cases[] = {{"new folder", false}, {"existing folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path data = root_ + "/" + (c.existing ? "own" : "new") + "/site";
    const std::string ownSettings = "[USERNAME]\r\nUSERNAME=Our Own\r\n";
    if (c.existing) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "Tavrin.ini", std::ios::binary) << ownSettings;
      std::filesystem::permissions(data / "Tavrin.ini", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::group_read);
    }
    const std::vector<std::string> before = Names(data.parent_path());
    const std::vector<std::string> beforeInside = Names(data);
    std::vector<std::string> engine;
    if (pg) engine = {"--engine", "postgresql", "--conninfo", conninfo_ + " application_name=" + app};

    std::vector<std::string> big = {"create-demo", "--data", data.string(), "--issues", "20000"};
    big.insert(big.end(), engine.begin(), engine.end());
    const pid_t pid = StartOrvelDb(big);
    ASSERT_GT(pid, 0);
    // Part-way: rows are being written. (The bound only ends a hung run.)
    const std::filesystem::path work =
        c.existing ? data / ".orvel-db-partial" : data.parent_path() / ".site.orvel-db-partial";
    const auto writing = [&] {
      if (!pg) {
        std::error_code ec;
        return std::filesystem::file_size(work / "CalderixMainDb.sqlite-wal", ec) > 0 && !ec;
      }
      Connection admin;
      admin.OpenPostgreSQL(*orvel_test::TestPgConnInfo());
      std::vector<platform::ado::Row> rows;
      admin.session().Run(
          "SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 AND xact_start IS NOT NULL",
          {platform::ado::Value(app)}, &rows);
      return rows.at(0).at(0).AsInt() > 0;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int status = 0;
    bool exited = false;
    while (!writing() && std::chrono::steady_clock::now() < give_up) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      if (exited) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(exited) << "the run ended before it was seen writing";

    // A second run meanwhile is refused and leaves the first's work alone.
    std::vector<std::string> second = {"create-demo", "--data", data.string(), "--issues", "3"};
    second.insert(second.end(), engine.begin(), engine.end());
    EXPECT_EQ(ExitStatus(StartOrvelDb(second, true)), 1);
    EXPECT_TRUE(std::filesystem::is_directory(work));

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // The folder is as it was; a work folder is all that is left.
    std::vector<std::string> after = Names(data.parent_path());
    std::vector<std::string> afterInside = Names(data);
    std::erase(after, ".site.orvel-db-partial");
    std::erase(afterInside, ".orvel-db-partial");
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterInside, beforeInside);
    if (pg) {
      Connection admin;
      admin.OpenPostgreSQL(conninfo_);
      std::vector<platform::ado::Row> rows;
      admin.session().Run("SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()", {},
                          &rows);
      EXPECT_EQ(rows.at(0).at(0).AsInt(), 0);
    }

    // The next run makes it whole.
    std::vector<std::string> again = {"create-demo", "--data", data.string(), "--issues", "3"};
    again.insert(again.end(), engine.begin(), engine.end());
    ASSERT_EQ(RunOrvelDb(again), 0);
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_TRUE(std::filesystem::is_directory(data / "docs"));
    const std::string settings = ReadFile(data / "Tavrin.ini");
    // The settings file holds the login secret once a host draws it: one
    // the tool writes is the owner's only; one already there is left as it is.
    const auto perms = std::filesystem::status(data / "Tavrin.ini").permissions();
    if (c.existing) {
      EXPECT_EQ(settings, ownSettings);
      EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                           std::filesystem::perms::group_read);
    } else {
      EXPECT_NE(settings.find("BONDSALESTATUS=ACTIVE\r\n"), std::string::npos);
      EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    {
      Connection conn;
      conn.OpenDataLink((data / "CalderixMainDb.UDL").string());
      EXPECT_EQ(Issues(conn), 3);
    }
    if (pg) {
      Connection admin;
      admin.OpenPostgreSQL(conninfo_);
      admin.Execute("SET client_min_messages TO warning");
      admin.Execute("DROP SCHEMA \"" + schema_ + "\" CASCADE");
      admin.Execute("CREATE SCHEMA \"" + schema_ + "\"");
    }
  }
}

// create in a folder that holds other files: the new alias's database and
// Data Link file are added, nothing else is touched, and a second run (or,
// on PostgreSQL, another alias over the same database) is refused without a
// trace.
TEST_P(CreateDemoTest, CreateAddsAnEmptyDatabaseAndNothingElse) {
  const bool pg = GetParam() == DbEngine::kPostgreSQL;
  const std::filesystem::path data = root_ + "/site";
  std::filesystem::create_directories(data / "docs");
  std::ofstream(data / "Tavrin.ini", std::ios::binary) << "[USERNAME]\r\nUSERNAME=Our Own\r\n";
  std::ofstream(data / "Other.UDL", std::ios::binary) << "[oledb]\r\n";
  std::vector<std::string> args = {"create", "--data", data.string(), "--alias", "Fresh"};
  if (pg) args.insert(args.end(), {"--engine", "postgresql", "--conninfo", conninfo_});
  ASSERT_EQ(RunOrvelDb(args), 0);
  std::vector<std::string> want = {"Fresh.UDL", "Other.UDL", "Tavrin.ini", "docs"};
  if (!pg) want.insert(want.begin() + 1, "Fresh.sqlite");
  EXPECT_EQ(Names(data), want);
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"site"}));
  {
    Connection conn;
    conn.OpenDataLink((data / "Fresh.UDL").string());
    EXPECT_EQ(Issues(conn), 0);
  }
  const std::string udl = ReadFile(data / "Fresh.UDL");
  EXPECT_EQ(ExitStatus(StartOrvelDb(args, true)), 1);
  EXPECT_EQ(ReadFile(data / "Fresh.UDL"), udl);
  EXPECT_EQ(Names(data), want);
  if (pg) {
    std::vector<std::string> again = args;
    again[4] = "Second";
    EXPECT_EQ(ExitStatus(StartOrvelDb(again, true)), 1);
    EXPECT_EQ(Names(data), want);
  }
}

// Before: the folder was made before the arguments were checked and the
// database reached, so a refused argument or a failed connect left an
// empty folder behind.
TEST(CreateToolRefusals, RefusedOrFailedRunsLeaveNothing) {
  char tmpl[] = "/tmp/orvel-db-refused.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  const std::string unreachable = "host=127.0.0.1 port=1 connect_timeout=5";
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"create-demo", "--issues", "abc"}, 2},
      {{"create-demo", "--issues", "0"}, 2},
      {{"create-demo", "--engine", "oracle"}, 2},
      {{"create-demo", "--engine", "postgresql"}, 2},
      {{"create-demo", "--engine", "postgresql", "--conninfo", "postgresql://127.0.0.1/x"}, 2},
      {{"create-demo", "--engine", "postgresql", "--conninfo", unreachable}, 1},
      {{"create", "--alias", "Other", "--engine", "postgresql", "--conninfo", unreachable}, 1},
      {{"create", "--alias", "Other", "--engine", "postgresql"}, 2},
  };
  // A new folder (under a parent that is missing too), and an existing one
  // holding only its settings file.
  const std::filesystem::path fresh = root / "new" / "site";
  const std::filesystem::path own = root / "own";
  std::filesystem::create_directories(own);
  std::ofstream(own / "Tavrin.ini", std::ios::binary) << "[USERNAME]\r\nUSERNAME=Our Own\r\n";
  for (const auto& c : cases) {
    for (const std::filesystem::path& data : {fresh, own}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, {"--data", data.string()});
      std::string shown;
      for (const std::string& a : args) shown += a + " ";
      SCOPED_TRACE(shown);
      if (c.args.front() == "create" && data == fresh) continue;  // create needs an existing folder
      EXPECT_EQ(ExitStatus(StartOrvelDb(args, true)), c.status);
      EXPECT_EQ(Names(root), (std::vector<std::string>{"own"}));
      EXPECT_EQ(Names(own), (std::vector<std::string>{"Tavrin.ini"}));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// Before: create-demo wrote the settings file without its login secret,
// which the first login then wrote; on a data folder that cannot be written
// (read-only, a full disk) every login failed with HTTP 500. Each folder
// gets a secret of its own, as a host draws one, readable by the owner
// only, which the host reads as the site's secret. create makes no
// settings file at all.
TEST(CreateDemoSettings, HoldALoginSecretOfTheirOwnReadableByTheOwnerOnly) {
  char tmpl[] = "/tmp/orvel-db-secret.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  std::vector<std::string> secrets;
  for (const char* name : {"a", "b"}) {
    const std::filesystem::path data = root / name;
    ASSERT_EQ(RunOrvelDb({"create-demo", "--data", data.string(), "--issues", "1"}), 0);
    const std::string settings = ReadFile(data / "Tavrin.ini");
    const std::string key = "\r\n[LOGINTOKEN]\r\nSECRET=";
    const std::size_t at = settings.find(key);
    ASSERT_NE(at, std::string::npos) << settings;
    const std::size_t end = settings.find("\r\n", at + key.size());
    ASSERT_NE(end, std::string::npos) << settings;
    const std::string secret = settings.substr(at + key.size(), end - at - key.size());
    EXPECT_EQ(secret.size(), 64u) << secret;
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_EQ(std::filesystem::status(data / "Tavrin.ini").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The host takes it as the site's secret, with nothing to write.
    ::setenv("ORVELWEB_HOME", data.c_str(), 1);
    EXPECT_EQ(ReadLoginSecret(), secret);
    ::unsetenv("ORVELWEB_HOME");
    secrets.push_back(secret);
  }
  EXPECT_NE(secrets[0], secrets[1]);

  const std::filesystem::path plain = root / "plain";
  std::filesystem::create_directories(plain);
  ASSERT_EQ(RunOrvelDb({"create", "--data", plain.string(), "--alias", "Fresh"}), 0);
  EXPECT_EQ(Names(plain), (std::vector<std::string>{"Fresh.UDL", "Fresh.sqlite"}));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

INSTANTIATE_TEST_SUITE_P(Engines, CreateDemoTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
