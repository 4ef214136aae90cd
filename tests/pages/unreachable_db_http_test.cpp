// Pages over a PostgreSQL server that accepts connections and never answers:
// each page makes one connection attempt, bounded by the Data Link's
// connect_timeout, and tells the visitor the database cannot be reached
// without naming the server; the detail is the operator's, on stderr.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/pages/stored_issue.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

// A loopback listener that takes every connection and never writes a byte:
// a database server that hangs before its first answer. Connections stay
// open until the listener goes.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) accepted_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> accepted_;  // the listener thread's own
};

// One issue "DOWN-2005-A", so that the pages would have something to show.
void SeedIssue(TestDataFolder& folder) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities.emplace_back(TDateRec{2006, 1, 1}, 100000.0, 0.04);
  pages_test::StoreIssue(folder, issue, {"DOWN", 2005, "A"});
}

// Before: the statistics and production pages tried the server twice (the
// kept page's look, then the page itself) for 10 s in all, then answered
// 500 with libpq's message, which named the server's host and port.
TEST(UnreachableDatabaseHttpTest, PagesAnswerOnceThatTheDatabaseCannotBeReached) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  ServedSite site(DbEngine::kSQLite, SeedIssue, "", "TestDb", 2);
  ASSERT_TRUE(site.bound());
  const std::string port = std::to_string(silent.port());
  site.folder().WriteFile("Silent.UDL", "[oledb]\r\nProvider=PostgreSQL;host=127.0.0.1;port=" + port +
                                            ";dbname=orvel;user=orvel;connect_timeout=2\r\n");
  const char* const pages[] = {
      "/BondStats.asp?AIssuerCd=DOWN&SDatedYr=2005&ABondId=A",
      "/Production.asp?AIssuerCd=DOWN&SDatedYr=2005&ABondId=A",
      "/BondList.asp",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const auto began = std::chrono::steady_clock::now();
    const HttpAnswer a = site.Get(page, "DBAlias=Silent");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(a.status, 503) << a.body;
    EXPECT_NE(a.body.find("cannot be reached"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("127.0.0.1"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find(port), std::string::npos) << a.body;
    // Two seconds of connect timeout, once; a generous bound all the same.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
  // The same site's own database is served meanwhile.
  EXPECT_EQ(site.Get("/BondStats.asp?AIssuerCd=DOWN&SDatedYr=2005&ABondId=A").status, 200);
}

}  // namespace
