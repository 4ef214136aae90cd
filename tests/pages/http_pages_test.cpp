// The site's own host pages served by the real HTTP host on a free loopback
// port, with the real component library registered into the data folder's
// registry: the production report, the main page in both modes, the
// database choice, and parallel requests for different issues.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/login_token.h"
#include "platform/asp/host.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "platform/os/clock.h"
#include "tests/com/component_library.h"
#include "tests/pages/issue_seed.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

HttpAnswer Send(int port, const std::string& request);

HttpAnswer Get(int port, const std::string& target, const std::string& cookies = "") {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (!cookies.empty()) request += "Cookie: " + cookies + "\r\n";
  return Send(port, request + "\r\n");
}

HttpAnswer Post(int port, const std::string& target, const std::string& body) {
  return Send(port, "POST " + target +
                        " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

HttpAnswer Send(int port, const std::string& request) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  answer.status = std::atoi(answer.head.substr(answer.head.find(' ') + 1).c_str());
  return answer;
}

class HttpPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TestDataFolder(DbEngine::kSQLite);
    pages_test::SeedIssues(*folder_);
    library_ = new testing_support::ComponentLibrary(ORVEL_COMPONENT_LIBRARY);
    ASSERT_EQ(library_->DllRegisterServer(), platform::com::S_OK);
    platform::asp::HostOptions options;
    options.port = 0;
    options.site_folder = std::string(ORVEL_SITE_FOLDER);
    options.registry_path = platform::com::RegistryPathIn(folder_->path());
    options.threads = 4;
    host_ = new platform::asp::HttpHost(options);
    std::string error;
    ASSERT_TRUE(host_->Bind(&error)) << error;
    port_ = host_->port();
    server_ = new std::thread([] { host_->Run(); });
  }
  static void TearDownTestSuite() {
    if (host_) host_->Stop();
    if (server_) server_->join();
    delete server_;
    delete host_;
    delete folder_;
    server_ = nullptr;
    host_ = nullptr;
    folder_ = nullptr;
  }
  void SetUp() override { folder_->WriteFile("Tavrin.ini", "[USERNAME]\nUSERNAME=Test County\n"); }

  static inline TestDataFolder* folder_ = nullptr;
  static inline testing_support::ComponentLibrary* library_ = nullptr;
  static inline platform::asp::HttpHost* host_ = nullptr;
  static inline std::thread* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(HttpPagesTest, ProductionReportOverHttp) {
  const HttpAnswer a = Get(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A", "DBAlias=TestDb");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << a.body;

  const HttpAnswer bad = Get(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=20x5&ABondId=A", "DBAlias=TestDb");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body.find("City of Acme"), std::string::npos);
}

TEST_F(HttpPagesTest, SecureModeOverHttp) {
  folder_->WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  const HttpAnswer issue = Get(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A",
                               "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME");
  EXPECT_EQ(issue.status, 200);
  EXPECT_NE(issue.body.find("Invalid User ID/Password"), std::string::npos);
  EXPECT_EQ(issue.body.find("City of Acme"), std::string::npos);

  // The same cookies with the token the bond list's login writes beside
  // them, sent back the way the host encoded them.
  const std::string token =
      MakeLoginToken(EnsureLoginSecret(), "ann@acme.gov", "ACME", platform::NowUtc() + std::chrono::hours(1));
  const HttpAnswer signed_in =
      Get(port_, "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A",
          "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME; LoginToken=" + token);
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_NE(signed_in.body.find(pages_test::AcmePage("TestDb")), std::string::npos) << signed_in.body;
  const HttpAnswer other = Get(port_, "/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B",
                               "DBAlias=TestDb; UserEMail=UserEMail%3Dann%40acme.gov; IssuerCd=IssuerCd%3DACME; "
                               "LoginToken=" + token);
  EXPECT_NE(other.body.find("Invalid User ID/Password"), std::string::npos);

  const HttpAnswer main = Get(port_, "/OrvelWebSQL.asp");
  EXPECT_EQ(main.status, 200);
  EXPECT_NE(main.body.find("<form action=\"secure.asp\" method=\"post\">"), std::string::npos);
  EXPECT_NE(main.body.find("<!--"), std::string::npos);
}

TEST_F(HttpPagesTest, MainPageAndDatabaseChoiceOverHttp) {
  const HttpAnswer main = Get(port_, "/OrvelWebSQL.asp");
  EXPECT_EQ(main.status, 200);
  EXPECT_NE(main.body.find("<H1 ALIGN=CENTER>Test County</H1>"), std::string::npos) << main.body;
  EXPECT_NE(main.body.find("<OPTION VALUE=\"TestDb\">TestDb</OPTION>"), std::string::npos);
  EXPECT_NE(main.body.find("<form action=\"BondList.asp\" method=\"post\">"), std::string::npos);
  EXPECT_EQ(main.body.find("<!--"), std::string::npos);
  EXPECT_NE(main.head.find("DBChanged=False"), std::string::npos) << main.head;

  const HttpAnswer chosen = Post(port_, "/DBSelect.asp", "DBAlias=Other+Db");
  EXPECT_EQ(chosen.status, 302);
  EXPECT_NE(chosen.head.find("./OrvelWebSQL.asp"), std::string::npos) << chosen.head;
  EXPECT_NE(chosen.head.find("DBAlias=Other%20Db"), std::string::npos) << chosen.head;
  EXPECT_NE(chosen.head.find("DBChanged=True"), std::string::npos) << chosen.head;

  const HttpAnswer range = Get(port_, "/MtyRange.asp?AIssuerCd=A%26B&SDatedYr=2005&ABondId=x");
  EXPECT_NE(range.body.find("MtyDebtSvc.asp?AIssuerCd=A%26B&SDatedYr=2005&ABondId=x\""), std::string::npos)
      << range.body;
}

TEST_F(HttpPagesTest, ConcurrentRequestsForDifferentIssuesEachGetTheirOwn) {
  const std::string acme = pages_test::AcmePage("TestDb");
  const std::string town = pages_test::TownPage("TestDb");
  constexpr int kClients = 6;
  constexpr int kRounds = 10;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRounds; ++i) {
        const bool isAcme = (c + i) % 2 == 0;
        const HttpAnswer a = Get(port_,
                                 isAcme ? "/Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A"
                                        : "/Production.asp?AIssuerCd=TOWN&SDatedYr=2010&ABondId=B",
                                 "DBAlias=TestDb");
        if (a.status != 200 || a.body.find(isAcme ? acme : town) == std::string::npos) {
          failures[c] = "client " + std::to_string(c) + " round " + std::to_string(i) + ": " + a.body.substr(0, 300);
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
}

}  // namespace
