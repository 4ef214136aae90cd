// The debt service schedule served by the real HTTP host on a free loopback
// port through "DebtSvcSched.asp", with the real component library: the
// bond list's link asks the call question, the question's form posts the
// choice back, and parallel requests for different options each get their
// own schedule.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/com/component_library.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;

// The issue of the component tests: three maturities, the second called on
// a payment date, the third between payment dates (see
// debt_svc_sched_test.cpp for the figures).
fixture::Issue CalledIssue() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 100000.0, 0.05),
                      fixture::Maturity({2007, 1, 1}, 200000.0, 0.04),
                      fixture::Maturity({2008, 1, 1}, 300000.0, 0.045)};
  issue.maturities[1].call = TDateRec{2006, 1, 1};
  issue.maturities[1].callPrice = 102.0;
  issue.maturities[1].defeasance = TDateRec{2005, 7, 1};
  issue.maturities[2].call = TDateRec{2006, 4, 1};
  issue.maturities[2].callPrice = 101.0;
  issue.maturities[2].defeasance = TDateRec{2005, 10, 1};
  return issue;
}

constexpr const char* kKey = "/DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=C";

class DebtSvcSchedHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TestDataFolder(DbEngine::kSQLite);
    folder_->Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ACME"}, {"ALookupDesc", "City of Acme"}});
    pages_test::StoreIssue(*folder_, CalledIssue(), {"ACME", 2005, "C"}, {{"ABondDesc", "Called Bonds"}});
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

  static httplib::Client Client() {
    httplib::Client client("127.0.0.1", host_->port());
    client.set_default_headers({{"Cookie", "DBAlias=TestDb"}});
    return client;
  }

  static inline TestDataFolder* folder_ = nullptr;
  static inline testing_support::ComponentLibrary* library_ = nullptr;
  static inline platform::asp::HttpHost* host_ = nullptr;
  static inline std::thread* server_ = nullptr;
};

TEST_F(DebtSvcSchedHttpTest, LinkAsksAndTheFormPostsTheChoiceBack) {
  httplib::Client client = Client();
  const auto question = client.Get(std::string(kKey) + "&DSVDate=N");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->status, 200);
  const std::string action = "<FORM ACTION=\"./DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=C\" METHOD=\"POST\">";
  ASSERT_NE(question->body.find(action), std::string::npos) << question->body;

  // What the browser sends when "THROUGH defeasance date" is picked.
  const auto schedule = client.Post(kKey, "DSVDate=TH&SubmitBtn=OK", "application/x-www-form-urlencoded");
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->status, 200);
  EXPECT_NE(schedule->body.find("<TITLE>Debt Service Schedule : TestDb</TITLE>"), std::string::npos);
  // Maturity 3 at par on its defeasance date 10/01/2005; totals 600,000 /
  // 19,125 / 619,125 (by hand, see the component tests).
  EXPECT_NE(schedule->body.find(">10/01/2005<"), std::string::npos);
  EXPECT_NE(schedule->body.find("<B><EM>  619,125.00</B>"), std::string::npos) << schedule->body;
}

TEST_F(DebtSvcSchedHttpTest, BadDatedYearFailsWithoutAPage) {
  const auto bad = Client().Get("/DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=20x5&ABondId=C&DSVDate=I");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_EQ(bad->body.find("City of Acme"), std::string::npos);
}

TEST_F(DebtSvcSchedHttpTest, ParallelRequestsForDifferentOptionsEachGetTheirOwn) {
  // The debt-service totals of each option, by hand.
  const std::vector<std::pair<std::string, std::string>> options = {
      {"C", "  636,875.00"}, {"I", "  661,500.00"}, {"TH", "  619,125.00"}, {"U", "  111,750.00"}};
  constexpr int kClients = 8;
  constexpr int kRounds = 6;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client = Client();
      for (int i = 0; i < kRounds; ++i) {
        const auto& [option, total] = options[(c + i) % options.size()];
        const auto a = client.Get(std::string(kKey) + "&DSVDate=" + option);
        if (!a || a->status != 200 || a->body.find("<B><EM>" + total + "</B>") == std::string::npos) {
          failures[c] = "client " + std::to_string(c) + " option " + option;
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
}

}  // namespace
