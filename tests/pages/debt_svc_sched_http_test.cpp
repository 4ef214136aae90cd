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

#include "tests/pages/called_issue.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

// The called issue (see called_issue.h for its figures) as ACME-2005-C.
void SeedCalledIssue(TestDataFolder& folder) {
  folder.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ACME"}, {"ALookupDesc", "City of Acme"}});
  pages_test::StoreIssue(folder, pages_test::CalledIssue(), {"ACME", 2005, "C"}, {{"ABondDesc", "Called Bonds"}});
}

constexpr const char* kKey = "/DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=C";

class DebtSvcSchedHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new ServedSite(DbEngine::kSQLite, SeedCalledIssue, "", "TestDb", 4);
    ASSERT_TRUE(site_->bound());
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static httplib::Client Client() {
    httplib::Client client("127.0.0.1", site_->port());
    client.set_default_headers({{"Cookie", "DBAlias=TestDb"}});
    return client;
  }

  static inline ServedSite* site_ = nullptr;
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
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(bad->body.find("The value '20x5' of the field SDatedYr cannot be used."), std::string::npos) << bad->body;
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
