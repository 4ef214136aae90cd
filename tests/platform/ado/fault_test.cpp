// The database layer when what lies beneath it fails: a disk that fills
// up, a database file that may not be written, a server that ends the
// connection while it is used. Each is answered as a database that cannot
// be written or reached for now (never as a failure of the statement), with
// nothing half written, and passes once the cause does.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/connection_pool.h"
#include "platform/ado/database_error.h"
#include "tests/platform/ado/test_db.h"
#include "tests/support/full_disk.h"

namespace {

using namespace platform::ado;
namespace fs = std::filesystem;

int64_t Scalar(Connection& conn, const std::string& sql) {
  std::vector<Row> rows;
  conn.session().Run(sql, {}, &rows);
  return rows.at(0).at(0).AsInt();
}

// How often `text` occurs in `said`.
int Count(const std::string& said, const std::string& text) {
  int n = 0;
  for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
  return n;
}

const char kFullLine[] = "cannot be written: its disk is full";

// A session opened while there was room meets a full disk: a transaction
// and a single write are refused as a database that cannot be written, the
// transaction leaves nothing behind, reads go on, stderr says it once, and
// with room again the same session writes. A disk that fills again is
// said again.
TEST(SQLiteFullDiskTest, WritesAreRefusedWholeAndResumeWithSpace) {
  orvel_test::FullDisk disk;
  ado_test::TestDb db(Engine::kSQLite);
  Connection conn;
  db.Open(conn);
  conn.Execute("CREATE TABLE marker (v INTEGER)");
  conn.Execute("INSERT INTO marker VALUES (1)");

  testing::internal::CaptureStderr();
  disk.Fill();
  EXPECT_THROW(
      {
        Transaction tx(conn);
        conn.Execute("INSERT INTO marker VALUES (2)");
        conn.Execute("UPDATE marker SET v = v + 10");
        tx.Commit();
      },
      DatabaseReadOnlyError);
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_THROW(conn.Execute("INSERT INTO marker VALUES (3)"), DatabaseReadOnlyError);
  EXPECT_EQ(Scalar(conn, "SELECT count(*) FROM marker"), 1);
  EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
  EXPECT_TRUE(conn.session().Healthy());

  disk.Free();
  conn.Execute("INSERT INTO marker VALUES (4)");
  EXPECT_EQ(Scalar(conn, "SELECT count(*) FROM marker"), 2);
  disk.Fill();
  EXPECT_THROW(conn.Execute("INSERT INTO marker VALUES (5)"), DatabaseReadOnlyError);
  disk.Free();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, kFullLine), 2) << said;
  EXPECT_EQ(Count(said, "test.sqlite"), 2) << said;
}

// Before: a database opened first on a full disk (its -shm file cannot be
// made to size) failed every open with "disk I/O error". It is read,
// opened read-only; a write is refused; and once a writer with room has
// committed beside it, the read-only session is not handed out again.
TEST(SQLiteFullDiskTest, DatabaseOpenedOnAFullDiskIsRead) {
  orvel_test::FullDisk disk;
  ado_test::TestDb db(Engine::kSQLite);
  const std::string path = db.folder() + "/test.sqlite";
  {
    Connection make;
    db.Open(make);
    make.Execute("CREATE TABLE marker (v INTEGER)");
    make.Execute("INSERT INTO marker VALUES (1)");
  }
  ASSERT_FALSE(fs::exists(path + "-shm"));

  testing::internal::CaptureStderr();
  disk.Fill();
  ConnectionPool pool;
  {
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    EXPECT_THROW(conn.Execute("INSERT INTO marker VALUES (2)"), DatabaseReadOnlyError);
  }
  {
    Connection again;
    again.OpenPooled(db.udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(again, "SELECT count(*) FROM marker"), 1);
  }
  EXPECT_EQ(pool.stats().opened, 1);

  disk.Free();
  {
    Connection writer;
    db.Open(writer);
    writer.Execute("UPDATE marker SET v = 2");
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 2);
  }
  pool.Clear();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, kFullLine), 1) << said;
}

// Before: a write-protected database file (0444) in a folder that can be
// written was taken for a writable one, since SQLite opens it for reading
// without a word and the -wal and -shm files can be made beside it: its
// writes failed as statements, and nothing told the operator. Run with
// this thread's file access that of another user (root may write any
// file).
TEST(SQLiteWriteProtectedTest, FileSQLiteOpensForReadingOnlyIsReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ado_test::TestDb db(Engine::kSQLite);
  fs::permissions(db.folder(), fs::perms::all);
  const std::string path = db.folder() + "/protected.sqlite";
  {
    Connection make;
    make.OpenSQLite(path, {.create_if_missing = true});
    make.Execute("CREATE TABLE marker (v INTEGER)");
    make.Execute("INSERT INTO marker VALUES (1)");
  }
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct AsOtherUser {
    AsOtherUser() { ::setfsuid(65534); }
    ~AsOtherUser() { ::setfsuid(0); }
  };

  testing::internal::CaptureStderr();
  {
    AsOtherUser as_other;
    Connection conn;
    conn.OpenSQLite(path);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    EXPECT_THROW(conn.Execute("INSERT INTO marker VALUES (2)"), DatabaseReadOnlyError);
    EXPECT_THROW(
        {
          Transaction tx(conn);
          conn.Execute("UPDATE marker SET v = 3");
          tx.Commit();
        },
        DatabaseReadOnlyError);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "\"protected.sqlite\" is open read-only: the file cannot be written"), 1) << said;

  // Writable again: a session opened now writes.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  AsOtherUser as_other;
  Connection conn;
  conn.OpenSQLite(path);
  conn.Execute("UPDATE marker SET v = 4");
  EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 4);
}

// The server ends the connection while it is in use (a shutdown, a restart,
// a terminated backend), between two statements of one user. A read
// outside a transaction runs again on a new connection; a write, and
// anything inside a transaction, is not run again and fails as a server
// that cannot be reached (what it wrote is not there, or, for a write
// outside a transaction, went in once).
TEST(PostgreSQLLinkEndedTest, ReadsRunAgainAndWritesFailAsUnreachable) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  {
    Connection make;
    db.Open(make);
    make.Execute("CREATE TABLE marker (v INTEGER)");
    make.Execute("INSERT INTO marker VALUES (1)");
  }
  Connection admin;
  admin.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
  const auto end_backend = [&admin](int64_t pid) {
    admin.Execute("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    for (int i = 0; i < 500; ++i) {
      if (Scalar(admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "backend " << pid << " did not end";
  };
  struct Case {
    const char* what;
    bool in_transaction;
    const char* sql;
    bool runs_again;
  };
  const Case cases[] = {
      {"a read", false, "SELECT count(*) FROM marker", true},
      {"the start of a transaction", false, "BEGIN", true},
      {"a write", false, "INSERT INTO marker VALUES (2)", false},
      {"a read in a transaction", true, "SELECT count(*) FROM marker", false},
      {"a write in a transaction", true, "INSERT INTO marker VALUES (3)", false},
      {"a commit", true, "COMMIT", false},
  };
  ConnectionPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    const int64_t pid = Scalar(conn, "SELECT pg_backend_pid()");
    if (c.in_transaction) {
      conn.Begin();
      conn.Execute("INSERT INTO marker VALUES (4)");
    }
    end_backend(pid);
    if (c.runs_again) {
      EXPECT_NO_THROW(conn.Execute(c.sql));
      if (std::string(c.sql) == "BEGIN") conn.Execute("ROLLBACK");
      EXPECT_NE(Scalar(conn, "SELECT pg_backend_pid()"), pid);
      EXPECT_TRUE(conn.session().Healthy());
    } else {
      EXPECT_THROW(conn.Execute(c.sql), DatabaseUnreachableError);
      EXPECT_FALSE(conn.session().Healthy());
    }
  }
  Connection check;
  db.Open(check);
  EXPECT_EQ(Scalar(check, "SELECT count(*) FROM marker"), 1);
  pool.Clear();
}

}  // namespace
