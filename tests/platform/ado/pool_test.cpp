// The connection pool: a broken connection is never handed out and never
// kept, a changed Data Link file takes effect for the next user, and
// sessions move between threads safely.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/connection_pool.h"
#include "platform/ado/fault_session.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int64_t Scalar(Connection& conn, const std::string& sql) {
  std::vector<Row> rows;
  conn.session().Run(sql, {}, &rows);
  return rows.at(0).at(0).AsInt();
}

// Replaces a file through a new inode, as an editor or a deployment does.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  ado_test::WriteFile(path + ".new", bytes);
  std::filesystem::rename(path + ".new", path);
}

class ConnectionPoolTest : public ado_test::MarkerDbTest {};

// A session that breaks while a page uses it fails that page only: it is
// closed when given back, and the next user gets a working one.
TEST_P(ConnectionPoolTest, SessionBrokenMidRequestIsClosedAndReplaced) {
  ConnectionPool pool;
  FaultSession* last = nullptr;
  pool.SetSessionDecorator([&last](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
    auto s = std::make_unique<FaultSession>(std::move(inner), 0);
    last = s.get();
    return s;
  });
  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    last->Break();
    EXPECT_THROW(Scalar(conn, "SELECT v FROM marker"), EDatabaseError);
  }
  PoolStats s = pool.stats();
  EXPECT_EQ(s.opened, 1);
  EXPECT_EQ(s.closed, 1);
  EXPECT_EQ(s.idle, 0u);

  Connection next;
  next.OpenPooled(db_->udl_path(), {}, &pool);
  EXPECT_EQ(Scalar(next, "SELECT v FROM marker"), 1);
  EXPECT_EQ(pool.stats().opened, 2);
}

// A session left inside a transaction (a page that failed before its
// commit) goes back rolled back, so the next user sees no half-written rows.
TEST_P(ConnectionPoolTest, TransactionLeftOpenIsRolledBackBeforeReuse) {
  ConnectionPool pool;
  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    conn.Begin();
    conn.Execute("INSERT INTO marker VALUES (2)");
  }
  Connection next;
  next.OpenPooled(db_->udl_path(), {}, &pool);
  EXPECT_EQ(pool.stats().reused, 1);
  EXPECT_EQ(Scalar(next, "SELECT count(*) FROM marker"), 1);
  EXPECT_FALSE(next.InTransaction());
}

// The file names another database; the next user reaches it without a
// restart, and a session lent out under the old text is not kept.
TEST_P(ConnectionPoolTest, ChangedDataLinkFileTakesEffectForTheNextUser) {
  ConnectionPool pool;
  std::string other_udl;
  std::unique_ptr<ado_test::TestDb> other;
  if (GetParam() == Engine::kSQLite) {
    Connection create;
    create.OpenSQLite(db_->folder() + "/other.sqlite", {.create_if_missing = true});
    create.Execute("CREATE TABLE marker (v INTEGER)");
    create.Execute("INSERT INTO marker VALUES (2)");
    other_udl = "Provider=SQLite;Data Source=other.sqlite\r\n";
  } else {
    other = std::make_unique<ado_test::TestDb>(GetParam());
    Connection create;
    other->Open(create);
    create.Execute("CREATE TABLE marker (v INTEGER)");
    create.Execute("INSERT INTO marker VALUES (2)");
    other_udl = ReadFile(other->udl_path());
  }

  const std::string first_udl = ReadFile(db_->udl_path());
  Connection lent;
  lent.OpenPooled(db_->udl_path(), {}, &pool);
  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
  }
  EXPECT_EQ(pool.stats().idle, 1u);

  ReplaceFile(db_->udl_path(), other_udl);
  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 2);
  }
  lent.Close();  // opened under the old text: closed, not kept
  PoolStats s = pool.stats();
  EXPECT_EQ(s.idle, 1u);
  EXPECT_EQ(s.closed, 2);  // the kept one at the change, the lent one now

  // Rewritten in place (same inode), back to the first database.
  {
    std::ofstream out(db_->udl_path(), std::ios::binary | std::ios::trunc);
    out << first_udl;
  }
  Connection back;
  back.OpenPooled(db_->udl_path(), {}, &pool);
  EXPECT_EQ(Scalar(back, "SELECT v FROM marker"), 1);
}

// The server ends a connection: while a page uses it (its next read runs
// on a new connection, which is kept), and while it waits in the pool (it
// is closed when seen at hand-out, or, when the end reaches the client only
// later, the first statement finds it and runs on a new connection).
// Either way the next user is served.
TEST_P(ConnectionPoolTest, ConnectionEndedByTheServerIsNeverHandedOut) {
  if (GetParam() != Engine::kPostgreSQL) GTEST_SKIP() << "a server-side end of a connection";
  ConnectionPool pool;
  Connection admin;
  admin.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
  auto terminate = [&admin](int64_t pid) {
    admin.Execute("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    // Wait until the backend is gone, so the client side can see it.
    for (int i = 0; i < 500; ++i) {
      if (Scalar(admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "backend " << pid << " did not end";
  };

  int64_t pid = 0;
  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    pid = Scalar(conn, "SELECT pg_backend_pid()");
    terminate(pid);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    EXPECT_NE(Scalar(conn, "SELECT pg_backend_pid()"), pid);
  }
  EXPECT_EQ(pool.stats().idle, 1u);
  EXPECT_EQ(pool.stats().closed, 0);

  {
    Connection conn;
    conn.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    pid = Scalar(conn, "SELECT pg_backend_pid()");
  }
  ASSERT_EQ(pool.stats().idle, 1u);
  terminate(pid);

  Connection conn;
  conn.OpenPooled(db_->udl_path(), {}, &pool);
  EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
  EXPECT_NE(Scalar(conn, "SELECT pg_backend_pid()"), pid);
}

// Before: when the connection made anew for a first statement that met a
// server-side end failed too, the page got the broken link's error (HTTP
// 500 with the engine's message) in place of "cannot be reached".
TEST_P(ConnectionPoolTest, ServerThatTurnsTheNewConnectionAwayIsUnreachable) {
  if (GetParam() != Engine::kPostgreSQL) GTEST_SKIP() << "a server-side end of a connection";
  Connection admin;
  admin.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
  const std::string role = "orvel_turned_away_" + std::to_string(::getpid());
  admin.Execute("CREATE ROLE " + role + " LOGIN");
  struct DropRole {
    Connection& admin;
    std::string role;
    ~DropRole() {
      try {
        admin.Execute("DROP OWNED BY " + role);
        admin.Execute("DROP ROLE " + role);
      } catch (const DatabaseError&) {
      }
    }
  } drop{admin, role};
  {
    Connection owner;
    db_->Open(owner);
    owner.Execute("GRANT SELECT ON marker TO " + role);
    std::vector<Row> schema;
    owner.session().Run("SELECT current_schema()", {}, &schema);
    owner.Execute("GRANT USAGE ON SCHEMA \"" + schema.at(0).at(0).AsString() + "\" TO " + role);
  }
  const std::string udl = ReadFile(db_->udl_path());
  ASSERT_NE(udl.find(";user="), std::string::npos) << udl;
  ado_test::WriteFile(db_->udl_path(), std::regex_replace(udl, std::regex(";user=[^;\r\n]*"), ";user=" + role));

  ConnectionPool pool;
  Connection conn;
  conn.OpenPooled(db_->udl_path(), {}, &pool);
  EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
  const int64_t pid = Scalar(conn, "SELECT pg_backend_pid()");
  conn.Close();
  conn.OpenPooled(db_->udl_path(), {}, &pool);  // the same session, nothing run on it yet
  admin.Execute("ALTER ROLE " + role + " NOLOGIN");
  admin.Execute("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  for (int i = 0; i < 500 && Scalar(admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                               std::to_string(pid)) != 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THROW(Scalar(conn, "SELECT v FROM marker"), DatabaseUnreachableError);
  conn.Close();
  EXPECT_EQ(pool.stats().idle, 0u);
}

// The stamp of a pooled session: the same while nothing is committed, and
// after a commit by any connection no session of the pool gives a stamp
// that one gave before it. Inside a transaction, and over a connection of
// no pool, there is none.
TEST_P(ConnectionPoolTest, ChangeStampMovesWithEveryCommit) {
  ConnectionPool pool;
  Connection a, b;
  a.OpenPooled(db_->udl_path(), {}, &pool);
  b.OpenPooled(db_->udl_path(), {}, &pool);
  Connection writer;
  db_->Open(writer);
  EXPECT_EQ(writer.ChangeStamp(), "");

  std::vector<std::string> before;  // every stamp given before the last commit
  auto stamp = [&before](Connection& c) {
    const std::string s = c.ChangeStamp();
    EXPECT_FALSE(s.empty());
    for (const std::string& old : before) EXPECT_NE(s, old);
    return s;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> now = {stamp(a), stamp(b), stamp(a), stamp(b)};
    // PostgreSQL's stamp follows every commit on the server, which other
    // tests may make at any time. SQLite's follows this database: once both
    // sessions have looked, they give one stamp while nothing is committed.
    if (GetParam() == Engine::kSQLite) {
      EXPECT_EQ(now[2], now[3]);
      EXPECT_EQ(stamp(a), now[2]);
    }
    before.insert(before.end(), now.begin(), now.end());
    // Commits by another connection, then by one of the pool's own.
    if (round == 0) writer.Execute("UPDATE marker SET v = v + 1");
    if (round == 1) a.Execute("UPDATE marker SET v = v + 1");
  }

  a.Begin();
  EXPECT_EQ(a.ChangeStamp(), "");
  a.Rollback();
  EXPECT_FALSE(a.ChangeStamp().empty());
}


// Runs the sqlite3 shell on `file` with `sql`, as another process writing
// to the database would; false when the shell cannot be run here.
bool RunSQLiteShell(const std::string& file, const std::string& sql) {
  const char* argv[] = {"sqlite3", file.c_str(), sql.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each SQLite database has its own stamp: a commit to one database, or a
// session that looks at it for the first time, leaves the stamp of another
// database as it was, while every commit to a database (by another
// connection, by the session itself, by another process) moves its own.
TEST(ConnectionPoolFileTest, SQLiteStampFollowsItsOwnDatabaseOnly) {
  ado_test::TestDb one(Engine::kSQLite), two(Engine::kSQLite);
  for (const ado_test::TestDb* db : {&one, &two}) {
    Connection conn;
    db->Open(conn);
    conn.Execute("CREATE TABLE marker (v INTEGER)");
    conn.Execute("INSERT INTO marker VALUES (1)");
  }
  ConnectionPool pool;
  Connection a, b;
  a.OpenPooled(one.udl_path(), {}, &pool);
  b.OpenPooled(two.udl_path(), {}, &pool);
  const std::string a0 = a.ChangeStamp();
  std::vector<std::string> seen_b = {b.ChangeStamp()};
  ASSERT_FALSE(a0.empty());
  EXPECT_EQ(a.ChangeStamp(), a0);
  EXPECT_EQ(b.ChangeStamp(), seen_b.back());

  // Each step changes database two, or looks at it anew.
  Connection writer;
  two.Open(writer);
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"another connection commits", [&] { writer.Execute("UPDATE marker SET v = v + 1"); }},
      {"a new session looks first", [&] {
         Connection fresh;
         fresh.OpenPooled(two.udl_path(), {}, &pool);
         EXPECT_FALSE(fresh.ChangeStamp().empty());
       }},
      {"the session commits", [&] { b.Execute("UPDATE marker SET v = v + 1"); }},
      {"a transaction commits", [&] {
         b.Begin();
         b.Execute("UPDATE marker SET v = v + 1");
         b.Commit();
       }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    const std::string now = b.ChangeStamp();
    if (std::string(what) != "a new session looks first") {
      for (const std::string& old : seen_b) EXPECT_NE(now, old);
    }
    seen_b.push_back(now);
    EXPECT_EQ(a.ChangeStamp(), a0);
  }

  // Another process commits to database one: its stamp moves.
  if (!RunSQLiteShell(one.folder() + "/test.sqlite", "UPDATE marker SET v = v + 1;")) {
    GTEST_SKIP() << "no sqlite3 shell to write from another process";
  }
  EXPECT_EQ(Scalar(a, "SELECT v FROM marker"), 2);
  EXPECT_NE(a.ChangeStamp(), a0);
}

// A database file replaced under its name (restored from a backup, made
// anew) is another database: the session kept over the old file is closed,
// never handed out, and the next user reads the new file, at once.
TEST(ConnectionPoolFileTest, ReplacedSQLiteDatabaseFileIsReadAtOnce) {
  ado_test::TestDb db(Engine::kSQLite);
  ConnectionPool pool;
  {
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    conn.Execute("CREATE TABLE marker (v INTEGER)");
    conn.Execute("INSERT INTO marker VALUES (1)");
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    // Nothing left in the write-ahead log that could be read into the new file.
    conn.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  for (int value = 2; value <= 3; ++value) {
    const std::string path = db.folder() + "/test.sqlite";
    {
      Connection make;
      make.OpenSQLite(path + ".new", {.create_if_missing = true});
      make.Execute("CREATE TABLE marker (v INTEGER)");
      make.Execute("INSERT INTO marker VALUES ($1)", {Value(value)});
      make.Execute("PRAGMA journal_mode=DELETE");
    }
    std::filesystem::rename(path + ".new", path);
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), value);
    conn.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  EXPECT_EQ(pool.stats().closed, 2);
}


// A SQLite database whose folder takes no files beside it (no -wal, -shm or
// -journal: the folder cannot be written, or, as here, the names would be
// too long) is read, opened read-only; a write fails as DatabaseReadOnlyError
// and leaves the database as it was. Opened immutable, its session is not
// handed out again once the file changes after all.
TEST(ConnectionPoolFileTest, SQLiteDatabaseWithNoRoomBesideItIsReadOnly) {
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    ado_test::TestDb db(Engine::kSQLite);
    // 252 characters: a valid file name, but not with "-wal" or "-shm" added.
    const std::string name = std::string(245, 'n') + ".sqlite";
    {
      Connection make;
      make.OpenSQLite(db.folder() + "/made.sqlite", {.create_if_missing = true});
      make.Execute("CREATE TABLE marker (v INTEGER)");
      make.Execute("INSERT INTO marker VALUES (1)");
      make.Execute(std::string("PRAGMA journal_mode=") + mode);
    }
    // Closed cleanly: no -wal file left.
    ASSERT_FALSE(std::filesystem::exists(db.folder() + "/made.sqlite-wal"));
    std::filesystem::rename(db.folder() + "/made.sqlite", db.folder() + "/" + name);
    ado_test::WriteFile(db.udl_path(), "Provider=SQLite;Data Source=" + name + "\r\n");
    ConnectionPool pool;
    {
      Connection conn;
      conn.OpenPooled(db.udl_path(), {}, &pool);
      EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
      EXPECT_THROW(conn.Execute("INSERT INTO marker VALUES (2)"), DatabaseReadOnlyError);
      Transaction t(conn);
      EXPECT_THROW(conn.Execute("UPDATE marker SET v = 3"), DatabaseReadOnlyError);
    }
    {
      Connection conn;
      conn.OpenPooled(db.udl_path(), {}, &pool);
      EXPECT_EQ(Scalar(conn, "SELECT count(*) FROM marker WHERE v = 1"), 1);
      EXPECT_EQ(Scalar(conn, "SELECT count(*) FROM marker"), 1);
    }
    EXPECT_EQ(pool.stats().opened, 1);
    std::filesystem::last_write_time(db.folder() + "/" + name,
                                     std::filesystem::last_write_time(db.folder() + "/" + name) +
                                         std::chrono::seconds(2));
    {
      Connection conn;
      conn.OpenPooled(db.udl_path(), {}, &pool);
      EXPECT_EQ(Scalar(conn, "SELECT v FROM marker"), 1);
    }
    // Only a session opened immutable vouches for the file's time.
    EXPECT_EQ(pool.stats().opened, std::string(mode) == "WAL" ? 2 : 1);
  }
}

// Before: a database opened immutable (its folder cannot be written by
// the reader, no -wal file) went on being read as it was after someone who
// can write the folder committed to it: the commit sits in the new -wal
// file, which an immutable session never looks at.
TEST(ConnectionPoolFileTest, ImmutableSQLiteSessionEndsOnceAWriterMakesItsWalFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  ado_test::TestDb db(Engine::kSQLite);
  std::filesystem::permissions(db.folder(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const std::string path = db.folder() + "/shared.sqlite";
  {
    Connection make;
    make.OpenSQLite(path, {.create_if_missing = true});
    make.Execute("CREATE TABLE marker (v INTEGER)");
    make.Execute("INSERT INTO marker VALUES (1)");
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  ado_test::WriteFile(db.udl_path(), "Provider=SQLite;Data Source=shared.sqlite\r\n");
  ConnectionPool pool;
  // Read with this thread's file access that of a user who cannot write
  // the folder (the server's account); the owner, who can, writes.
  const auto read = [&] {
    struct AsReader {
      AsReader() { ::setfsuid(65534); }
      ~AsReader() { ::setfsuid(0); }
    } as_reader;
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    return Scalar(conn, "SELECT v FROM marker");
  };
  EXPECT_EQ(read(), 1);
  Connection writer;
  writer.OpenSQLite(path);
  writer.Execute("UPDATE marker SET v = 2");
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(read(), 2);
  writer.Execute("UPDATE marker SET v = 3");
  EXPECT_EQ(read(), 3);
  pool.Clear();
}

// Serving threads share one pool: sessions pass from thread to thread, some
// break mid-use, and the Data Link file is rewritten meanwhile. Every user
// gets a working session and the pool's counts add up.
class ConnectionPoolConcurrency : public ConnectionPoolTest {};

TEST_P(ConnectionPoolConcurrency, ThreadsShareThePool) {
  ConnectionPool pool(PoolOptions{.max_idle = 4});
  std::mutex faults_mu;
  std::vector<FaultSession*> faults;
  pool.SetSessionDecorator([&](std::unique_ptr<Session> inner) -> std::unique_ptr<Session> {
    auto s = std::make_unique<FaultSession>(std::move(inner), 0);
    std::lock_guard<std::mutex> lock(faults_mu);
    faults.push_back(s.get());
    return s;
  });
  const std::string udl = ReadFile(db_->udl_path());
  constexpr int kThreads = 6, kRounds = 40;
  std::atomic<int> wrong{0}, broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        try {
          Connection conn;
          conn.OpenPooled(db_->udl_path(), {}, &pool);
          if (Scalar(conn, "SELECT v FROM marker") != 1) ++wrong;
          if ((t + r) % 7 == 0) {
            // Breaks the session this thread holds, as a dropped link would.
            auto* fs = dynamic_cast<FaultSession*>(&conn.session());
            fs->Break();
            ++broken;
          }
        } catch (const std::exception&) {
          ++wrong;
        }
        // Rewriting the file with the same text still counts as a change.
        if (t == 0 && r % 10 == 5) ReplaceFile(db_->udl_path(), udl);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  PoolStats s = pool.stats();
  EXPECT_LE(s.idle, 4u);
  EXPECT_EQ(s.opened + s.reused, kThreads * kRounds);
  EXPECT_EQ(s.opened, s.closed + static_cast<int64_t>(s.idle));
  EXPECT_GE(s.closed, broken.load());
}

// In a child that runs as an unprivileged user of its own under a limit
// that leaves room for no further thread: a session taken, given back,
// taken again, and taken once more after its idle time; ends the process.
void UseThePoolWithNoThreadToBeHad() {
  // A user id of no one else's processes (they would count in the limit).
  const uid_t nobody_else = 200000 + static_cast<uid_t>(::getpid() % 100000);
  auto db = std::make_unique<ado_test::TestDb>(Engine::kSQLite);
  // The user's own, so that it may also remove it at the end.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(db->folder())) {
    if (::chown(entry.path().c_str(), nobody_else, nobody_else) != 0) std::_Exit(7);
  }
  if (::chown(db->folder().c_str(), nobody_else, nobody_else) != 0) std::_Exit(7);
  unsigned long threads = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "Threads: %lu", &threads) == 1) break;
    }
    std::fclose(status);
  }
  if (threads == 0) std::_Exit(6);
  if (::setgid(nobody_else) != 0 || ::setuid(nobody_else) != 0) std::_Exit(3);
  rlimit none_more{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
  if (::setrlimit(RLIMIT_NPROC, &none_more) != 0) std::_Exit(4);
  auto pool = std::make_unique<ConnectionPool>(PoolOptions{.idle_limit = std::chrono::seconds(1)});
  auto use = [&] {
    Connection conn;
    conn.OpenPooled(db->udl_path(), {}, pool.get());
    if (Scalar(conn, "SELECT 7") != 7) std::_Exit(5);
    conn.Close();
  };
  use();
  use();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the kept session's time is up
  use();
  const PoolStats stats = pool->stats();
  pool.reset();
  db.reset();
  std::fprintf(stderr, "opened %lld reused %lld closed %lld\n", static_cast<long long>(stats.opened),
               static_cast<long long>(stats.reused), static_cast<long long>(stats.closed));
  std::fflush(stderr);
  std::_Exit(0);
}

// Before, the pool started its closing thread when a session was first
// given back, inside a function that may not throw: a thread that could not
// be created ended the process. Now the failure is told once and the pool
// closes sessions past their time as it is used. A limit on processes does
// not bind root, hence the unprivileged user.
TEST(ConnectionPoolDeathTest, APoolWithNoThreadToBeHadIsToldOnceAndGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user for the limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UseThePoolWithNoThreadToBeHad(), ::testing::ExitedWithCode(0),
              "^OrvelWeb: the connection pool cannot start the thread that closes idle connections \\([^\n]*\\); "
              "they are closed as the pool is used\nopened 2 reused 1 closed 1\n$");
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionPoolConcurrency,
                         testing::Values(Engine::kSQLite, Engine::kPostgreSQL), ado_test::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionPoolTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

}  // namespace
