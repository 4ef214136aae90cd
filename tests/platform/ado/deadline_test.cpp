// How long the database may hold a page, and what is safe to do when it
// fails: a read that passes its deadline is "busy" on both engines; the
// pages' PostgreSQL connections carry a statement timeout, a connect
// timeout and keepalives, each a Data Link key that wins over the default;
// idle pooled sessions are closed after their idle time; and a link that
// drops after the server committed a write never gets the write run twice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "platform/ado/connection.h"
#include "platform/ado/connection_pool.h"
#include "tests/platform/ado/test_db.h"

namespace {

using namespace platform::ado;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Text(Connection& conn, const std::string& sql) {
  std::vector<Row> rows;
  conn.session().Run(sql, {}, &rows);
  return rows.at(0).at(0).AsString();
}

int64_t Scalar(Connection& conn, const std::string& sql) {
  std::vector<Row> rows;
  conn.session().Run(sql, {}, &rows);
  return rows.at(0).at(0).AsInt();
}

// The Data Link file of `db` with `extra` ("key=value;...") added to its
// properties.
void AddToDataLink(const ado_test::TestDb& db, const std::string& extra) {
  std::string udl = ReadFile(db.udl_path());
  while (!udl.empty() && (udl.back() == '\n' || udl.back() == '\r')) udl.pop_back();
  ado_test::WriteFile(db.udl_path(), udl + ";" + extra + "\r\n");
}

// Waits (up to 10 s) for `done`.
template <class F>
bool Eventually(F done) {
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class DeadlineTest : public ado_test::MarkerDbTest {};

// The idle time of a file's sessions: its Data Link key, else the pool's
// setting. A kept session is closed when it is up, with no further use of
// the pool (a host whose load has passed lets its connections go); on
// PostgreSQL its server process ends.
TEST_P(DeadlineTest, IdleSessionsCloseWhenTheirTimeIsUp) {
  struct Case {
    const char* name;
    const char* key;  // added to the Data Link
    std::chrono::seconds pool_limit;
  } cases[] = {
      {"Data Link key wins", "pool_idle_timeout=1", std::chrono::seconds(3600)},
      {"pool's own setting", "", std::chrono::seconds(1)},
  };
  std::unique_ptr<Connection> admin;
  if (GetParam() == Engine::kPostgreSQL) {
    admin = std::make_unique<Connection>();
    admin->OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
  }
  const std::string plain_udl = ReadFile(db_->udl_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ado_test::WriteFile(db_->udl_path(), plain_udl);
    if (*c.key) AddToDataLink(*db_, c.key);
    ConnectionPool pool(PoolOptions{.idle_limit = c.pool_limit});
    int64_t pid = 0;
    {
      Connection a, b;
      a.OpenPooled(db_->udl_path(), {}, &pool);
      b.OpenPooled(db_->udl_path(), {}, &pool);
      EXPECT_EQ(Scalar(a, "SELECT v FROM marker"), 1);
      if (admin) pid = Scalar(a, "SELECT pg_backend_pid()");
    }
    EXPECT_EQ(pool.stats().idle, 2u);
    EXPECT_TRUE(Eventually([&] { return pool.stats().idle == 0; }));
    EXPECT_EQ(pool.stats().closed, 2);
    if (admin) {
      EXPECT_TRUE(Eventually([&] {
        return Scalar(*admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == 0;
      }));
    }
    // The pool serves on as before.
    Connection again;
    again.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(again, "SELECT v FROM marker"), 1);
  }
}

// A session kept under a short limit closes in time also while the closer
// waits for another file's session with a far longer one.
TEST_P(DeadlineTest, AShortLimitIsKeptWhileALongerOneIsWaitedFor) {
  const std::string plain_udl = ReadFile(db_->udl_path());
  const std::string patient = (std::filesystem::path(db_->udl_path()).parent_path() / "Patient.UDL").string();
  ado_test::WriteFile(patient, plain_udl);  // the pool's limit: an hour
  AddToDataLink(*db_, "pool_idle_timeout=1");
  ConnectionPool pool(PoolOptions{.idle_limit = std::chrono::seconds(3600)});
  {
    Connection a;
    a.OpenPooled(patient, {}, &pool);
  }
  EXPECT_TRUE(Eventually([&] { return pool.stats().idle == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the closer now waits an hour
  {
    Connection b;
    b.OpenPooled(db_->udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(b, "SELECT v FROM marker"), 1);
  }
  EXPECT_EQ(pool.stats().idle, 2u);
  EXPECT_TRUE(Eventually([&] { return pool.stats().idle == 1; }));
  EXPECT_EQ(pool.stats().closed, 1);
}

TEST_P(DeadlineTest, MalformedTimeoutInTheDataLinkIsRefusedByName) {
  for (const char* key : {"pool_idle_timeout", "statement_timeout"}) {
    SCOPED_TRACE(key);
    const std::string plain_udl = ReadFile(db_->udl_path());
    AddToDataLink(*db_, std::string(key) + "=10s");
    ConnectionPool pool;
    Connection conn;
    try {
      conn.OpenPooled(db_->udl_path(), {}, &pool);
      // SQLite has no statement timeout of its own; the key is not read.
      EXPECT_TRUE(GetParam() == Engine::kSQLite && std::string(key) == "statement_timeout");
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
    ado_test::WriteFile(db_->udl_path(), plain_udl);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DeadlineTest, testing::Values(Engine::kSQLite, Engine::kPostgreSQL),
                         ado_test::EngineName);

// A read held up by another connection's lock beyond the statement timeout
// of the pages' connections fails as "busy" (as SQLite's reads do past
// their busy timeout), which the pages answer with "try again"; the
// connection stays good for the next read once the lock is gone.
TEST(PostgreSQLSettingsTest, ReadHeldPastItsStatementTimeoutIsBusy) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  Connection holder;
  db.Open(holder);
  holder.Execute("CREATE TABLE marker (v INTEGER)");
  holder.Execute("INSERT INTO marker VALUES (1)");
  AddToDataLink(db, "statement_timeout=300");
  ConnectionPool pool;
  Connection reader;
  reader.OpenPooled(db.udl_path(), {}, &pool);
  holder.Begin();
  holder.Execute("LOCK TABLE marker IN ACCESS EXCLUSIVE MODE");
  EXPECT_THROW(Scalar(reader, "SELECT v FROM marker"), EDatabaseBusy);
  holder.Rollback();
  EXPECT_EQ(Scalar(reader, "SELECT v FROM marker"), 1);
  reader.Close();
  EXPECT_EQ(pool.stats().idle, 1u);
}

// The statement timeout of a PostgreSQL connection as the server holds it:
// 10 s on the pages' (pooled) connections by default, the Data Link's key
// or its own server options when given; none on a connection opened
// directly (the tools, whose maintenance statements may run long).
TEST(PostgreSQLSettingsTest, StatementTimeoutOfThePagesConnections) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  std::string plain_udl = ReadFile(db.udl_path());
  while (!plain_udl.empty() && (plain_udl.back() == '\n' || plain_udl.back() == '\r')) plain_udl.pop_back();
  ASSERT_NE(plain_udl.find("options=\"-c "), std::string::npos);
  struct Case {
    const char* name;
    std::string udl;
    bool pooled;
    const char* expected;
  } cases[] = {
      {"default", plain_udl, true, "10s"},
      {"Data Link key", plain_udl + ";statement_timeout=2500", true, "2500ms"},
      {"switched off", plain_udl + ";statement_timeout=0", true, "0"},
      {"the link's own server option wins",
       std::regex_replace(plain_udl, std::regex("options=\"-c "), "options=\"-c statement_timeout=700 -c "), true,
       "700ms"},
      {"opened directly", plain_udl, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ado_test::WriteFile(db.udl_path(), c.udl + "\r\n");
    ConnectionPool pool;
    Connection conn;
    if (c.pooled) {
      conn.OpenPooled(db.udl_path(), {}, &pool);
    } else {
      conn.OpenDataLink(db.udl_path());
    }
    EXPECT_EQ(Text(conn, "SHOW statement_timeout"), c.expected);
  }
}

// How long a PostgreSQL session may stand inside a transaction without a
// statement, as the server holds it: a minute on every session (the pages'
// pooled ones, the tools' opened directly, one opened from a connection
// string), the Data Link's key or its own server options when given; 0
// leaves the server's own setting (none on the test server). A value that
// is no whole number is refused by the key's name.
TEST(PostgreSQLSettingsTest, IdleInTransactionLimitOfEverySession) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  std::string plain_udl = ReadFile(db.udl_path());
  while (!plain_udl.empty() && (plain_udl.back() == '\n' || plain_udl.back() == '\r')) plain_udl.pop_back();
  ASSERT_NE(plain_udl.find("options=\"-c "), std::string::npos);
  enum class Open { kPooled, kDirect, kConnInfo };
  struct Case {
    const char* name;
    std::string udl;
    Open open;
    const char* expected;
  } cases[] = {
      {"default", plain_udl, Open::kPooled, "1min"},
      {"the tools' connections too", plain_udl, Open::kDirect, "1min"},
      {"a connection string", plain_udl, Open::kConnInfo, "1min"},
      {"Data Link key", plain_udl + ";idle_in_transaction_session_timeout=2500", Open::kPooled, "2500ms"},
      {"Data Link key, opened directly", plain_udl + ";idle_in_transaction_session_timeout=2500", Open::kDirect,
       "2500ms"},
      {"switched off", plain_udl + ";idle_in_transaction_session_timeout=0", Open::kPooled, "0"},
      {"the link's own server option wins",
       std::regex_replace(plain_udl, std::regex("options=\"-c "),
                          "options=\"-c idle_in_transaction_session_timeout=700 -c ") +
           ";idle_in_transaction_session_timeout=2500",
       Open::kPooled, "700ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ado_test::WriteFile(db.udl_path(), c.udl + "\r\n");
    ConnectionPool pool;
    Connection conn;
    switch (c.open) {
      case Open::kPooled:
        conn.OpenPooled(db.udl_path(), {}, &pool);
        break;
      case Open::kDirect:
        conn.OpenDataLink(db.udl_path());
        break;
      case Open::kConnInfo:
        conn.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
        break;
    }
    EXPECT_EQ(Text(conn, "SHOW idle_in_transaction_session_timeout"), c.expected);
  }
  for (const char* value : {"10s", "-1", ""}) {
    SCOPED_TRACE(value);
    ado_test::WriteFile(db.udl_path(), plain_udl + ";idle_in_transaction_session_timeout=" + value + "\r\n");
    ConnectionPool pool;
    Connection conn;
    try {
      conn.OpenPooled(db.udl_path(), {}, &pool);
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("idle_in_transaction_session_timeout"), std::string::npos) << e.what();
    }
  }
}

// A host that stops in the middle of a transaction (a stopped process, a
// paused machine) holds its locks no longer than the idle limit: the server
// ends its session, and another connection's write waiting on its row goes
// through. When the host goes on, whatever it does next in the transaction
// (a statement, rows copied in, the commit) fails as busy, saying why;
// nothing of the transaction is written, and its session is closed, not
// kept in the pool, whose next user gets a working one.
TEST(PostgreSQLSettingsTest, TransactionLeftIdlePastTheLimitEndsAndFreesItsLocks) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  {
    Connection setup;
    db.Open(setup);
    setup.Execute("CREATE TABLE marker (v INTEGER)");
    setup.Execute("INSERT INTO marker VALUES (1)");
    setup.Execute("CREATE TABLE lines (n INTEGER)");
  }
  AddToDataLink(db, "idle_in_transaction_session_timeout=1000");
  enum class Next { kStatement, kCopy, kCommit };
  const std::pair<const char*, Next> cases[] = {
      {"a statement", Next::kStatement}, {"rows copied in", Next::kCopy}, {"the commit", Next::kCommit}};
  int value = 1;
  for (const auto& [name, next] : cases) {
    SCOPED_TRACE(name);
    ConnectionPool pool;
    Connection stopped;
    stopped.OpenPooled(db.udl_path(), {}, &pool);
    const int64_t pid = Scalar(stopped, "SELECT pg_backend_pid()");
    stopped.Begin();
    stopped.Execute("UPDATE marker SET v = 100");
    stopped.Execute("INSERT INTO lines VALUES (1)");
    // The host stops here. Another connection's write on the same row waits
    // for it (a minute's lock wait at most, as a failsafe only).
    Connection other;
    db.Open(other);
    other.Execute("SET lock_timeout = 60000");
    ++value;
    other.Execute("UPDATE marker SET v = " + std::to_string(value));
    Connection admin;
    admin.OpenPostgreSQL(std::getenv("ORVEL_TEST_PG"));
    EXPECT_EQ(Scalar(admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)), 0);
    // The host goes on.
    try {
      switch (next) {
        case Next::kStatement:
          stopped.Execute("INSERT INTO lines VALUES (2)");
          break;
        case Next::kCopy:
          stopped.session().AppendRows("lines", {"n"}, {{Value(int64_t{3})}});
          break;
        case Next::kCommit:
          stopped.Commit();
          break;
      }
      ADD_FAILURE() << "the transaction went on";
    } catch (const DatabaseTransactionTimedOutError& e) {
      EXPECT_NE(std::string(e.what()).find("idle_in_transaction_session_timeout"), std::string::npos) << e.what();
      static_assert(std::is_base_of_v<DatabaseBusyError, DatabaseTransactionTimedOutError>);
    }
    stopped.Close();
    EXPECT_EQ(Scalar(other, "SELECT v FROM marker"), value);
    EXPECT_EQ(Scalar(other, "SELECT count(*) FROM lines"), 0);
    EXPECT_EQ(pool.stats().idle, 0u);
    Connection next_user;
    next_user.OpenPooled(db.udl_path(), {}, &pool);
    EXPECT_EQ(Scalar(next_user, "SELECT v FROM marker"), value);
    EXPECT_EQ(pool.stats().opened, 2);
  }
}

// A server that accepts the connection and never answers: libpq gives up
// after the connect timeout (5 s unless the Data Link says otherwise)
// instead of holding the page until the system's TCP timeouts.
TEST(PostgreSQLSettingsTest, ServerThatNeverAnswersFailsWithinTheConnectTimeout) {
  if (std::getenv("ORVEL_TEST_PG") == nullptr) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // the kernel completes the handshakes; nobody reads
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  const std::string folder = ado_test::MakeTempFolder();
  struct Case {
    const char* extra;
    int at_least_s, at_most_s;
  } cases[] = {{"", 4, 12}, {";Connect Timeout=2", 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    ado_test::WriteFile(folder + "/Silent.UDL", "Provider=PostgreSQL;host=127.0.0.1;port=" + port +
                                                    ";user=orvel;dbname=postgres" + c.extra + "\r\n");
    const auto start = Clock::now();
    Connection conn;
    EXPECT_THROW(conn.OpenDataLink(folder + "/Silent.UDL"), EDatabaseError);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(c.at_least_s));
    EXPECT_LE(took, std::chrono::seconds(c.at_most_s));
  }
  ::close(listener);
  std::filesystem::remove_all(folder);
}

// A TCP relay between libpq and the test server that can drop a connection
// at one chosen moment: once armed, it withholds the server's next answer
// until it has seen the end of it (ReadyForQuery, sent after the server
// finished and, outside a transaction, committed the statement), then
// closes both sides without passing it on. The client sees the link drop
// after the server has done the work.
class CuttingRelay {
 public:
  CuttingRelay(std::string upstream_host, int upstream_port)
      : host_(std::move(upstream_host)), port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    listen_port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : pumps_) t.join();
    ::close(listener_);
  }

  int port() const { return listen_port_; }
  void Arm() { armed_ = true; }
  int cuts() const { return cuts_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }

  void Pump(int client, int server) {
    std::string held;  // the server's answer since the relay was armed
    char buf[16384];
    bool open = true;
    while (open && !stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        open = n > 0 && ::write(server, buf, static_cast<size_t>(n)) == n;
      }
      if (open && p[1].revents) {
        const ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0) {
          open = false;
        } else if (armed_) {
          held.append(buf, static_cast<size_t>(n));
          if (AnswerComplete(held)) {
            armed_ = false;
            ++cuts_;
            open = false;
          }
        } else {
          open = ::write(client, buf, static_cast<size_t>(n)) == n;
        }
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }

  // True when `bytes`, a run of backend messages, holds a ReadyForQuery.
  static bool AnswerComplete(const std::string& bytes) {
    size_t at = 0;
    while (at + 5 <= bytes.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 1);
      const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
      if (at + 1 + len > bytes.size()) return false;
      if (bytes[at] == 'Z') return true;
      at += 1 + len;
    }
    return false;
  }

  std::string host_;
  int port_;
  int listener_ = -1;
  int listen_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<int> cuts_{0};
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

// The value of `key` among the "key=value" words of a libpq connection
// string.
std::string ConninfoWord(const std::string& conninfo, const std::string& key) {
  std::smatch m;
  if (std::regex_search(conninfo, m, std::regex("(^| )" + key + "=([^ ]*)"))) return m[2];
  return std::string();
}

// The first statement on a session handed out again finds the link broken
// after the server did its work. A statement that changes data is not run
// again: the failure reaches the caller, and the change is there once. A
// read, or the BEGIN of a transaction (whose statements then all run on the
// new connection), runs again on a new connection and the caller never
// notices.
TEST(PostgreSQLReconnectTest, StatementMetByABrokenLinkRunsAgainOnlyWhenItCannotHaveTakenEffect) {
  ado_test::TestDb db(Engine::kPostgreSQL);
  if (!db.available()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  const std::string conninfo = std::getenv("ORVEL_TEST_PG");
  const std::string host = ConninfoWord(conninfo, "host");
  const std::string port = ConninfoWord(conninfo, "port");
  if (host != "127.0.0.1" || port.empty()) GTEST_SKIP() << "the relay needs host=127.0.0.1 and a port";
  CuttingRelay relay(host, std::stoi(port));
  Connection direct;
  db.Open(direct);
  direct.Execute("CREATE TABLE marker (v INTEGER)");
  direct.Execute("INSERT INTO marker VALUES (1)");
  ado_test::WriteFile(db.udl_path(), std::regex_replace(ReadFile(db.udl_path()), std::regex("port=[0-9]+"),
                                                        "port=" + std::to_string(relay.port())));

  struct Case {
    const char* name;
    std::function<void(Connection&)> first;  // meets the broken link
    bool fails;
    int64_t rows_after;  // in marker
    int64_t sum_after;
  } cases[] = {
      {"autocommit insert", [](Connection& c) { c.Execute("INSERT INTO marker VALUES (10)"); }, true, 2, 11},
      {"autocommit update", [](Connection& c) { c.Execute("UPDATE marker SET v = v + 100"); }, true, 2, 211},
      {"read", [](Connection& c) { EXPECT_EQ(Scalar(c, "SELECT count(*) FROM marker"), 2); }, false, 2, 211},
      {"transaction",
       [](Connection& c) {
         Transaction tx(c);
         c.Execute("INSERT INTO marker VALUES (1000)");
         tx.Commit();
       },
       false, 3, 1211},
  };
  ConnectionPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    conn.OpenPooled(db.udl_path(), {}, &pool);
    Scalar(conn, "SELECT 1");
    conn.Close();  // kept, and handed out again below
    conn.OpenPooled(db.udl_path(), {}, &pool);
    const int cuts = relay.cuts();
    relay.Arm();
    if (c.fails) {
      try {
        c.first(conn);
        ADD_FAILURE() << "the broken link was not reported";
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("not run again"), std::string::npos) << e.what();
      }
    } else {
      c.first(conn);
    }
    EXPECT_EQ(relay.cuts(), cuts + 1);
    EXPECT_EQ(Scalar(direct, "SELECT count(*) FROM marker"), c.rows_after);
    EXPECT_EQ(Scalar(direct, "SELECT sum(v) FROM marker"), c.sum_after);
  }
}

}  // namespace
