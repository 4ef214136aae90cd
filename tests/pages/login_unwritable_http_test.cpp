// The two logins, the bidders' (TicBids2.asp) and Secure Mode's
// (BondList.asp), on a data folder whose settings file cannot be written:
// read-only, or on a full disk. A file that holds its login secret (as
// orvel-db writes it) logs in there as anywhere. A file without one gets
// the 503 "Login Unavailable" page, no cookie and no path, and stderr says
// once which file and why; once the file takes writes again, the next login
// draws the secret and goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/asp/log_output.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/full_disk.h"
#include "tests/support/full_settings_disk.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"
#include "tests/support/unwritable_settings.h"

namespace {

using orvel_test::Browser;
using orvel_test::DbEngine;
using orvel_test::Form;
using orvel_test::FullDisk;
using orvel_test::FullSettingsDisk;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;
using orvel_test::UnwritableSettings;

bool Has(const HttpAnswer& a, const std::string& text) { return a.body.find(text) != std::string::npos; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Issue LG-2005-A on sale, bidder B01 (password DEMO01) and the Secure Mode
// login treasurer@lg.gov of issuer LG.
void SeedLogins(TestDataFolder& f) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  for (int y = 2006; y <= 2007; ++y) issue.maturities.emplace_back(TDateRec{y, 1, 1}, 100000.0, 0.04);
  pages_test::StoreIssue(f, issue, {"LG", 2005, "A"});
  f.Insert("UserData", {{"AUserStrId", "B01"}, {"AShortStr1", "DEMO01"}, {"AUserName", "Bidder One"}});
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "LG"}, {"SResolver", 1}, {"AMiscDesc1", "treasurer@lg.gov"}});
}

const std::string kSecretSection =
    "[LOGINTOKEN]\nSECRET=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";

// One login page: the settings it needs (without a secret), the form a
// visitor posts, a text of the page that admits, and the cookies that an
// admitted login sets.
struct Login {
  const char* page;
  std::string settings;
  Form form;
  const char* admitted;
  std::vector<std::string> cookies;
};

const Login kLogins[] = {
    {"/TicBids2.asp",
     "[USERNAME]\nUSERNAME=Test County\n[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\nOPENLOOK=Y\n"
     "BONDSALEISSUER=LG\nBONDSALEDATEDYR=2005\nBONDSALESUFFIX=A\n",
     {{"UID", "B01"}, {"PWD", "DEMO01"}, {"SUBMITBTN", "Submit"}},
     "TicBids3.asp",
     {"UID", "BidToken"}},
    {"/BondList.asp",
     "[USERNAME]\nUSERNAME=Test County\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n",
     {{"PAGE", "-1"}, {"UserID", "treasurer@lg.gov"}, {"Pass", "LG"}},
     "AIssuerCd=LG&",
     {"UserEMail", "IssuerCd", "LoginToken"}},
};

// Where the settings file cannot be written.
enum class Fault { kReadOnly, kFullDisk };

// The settings file of `site` made unwritable by `fault`, with `text`; the
// full disk fills the database's disk too. Null (and `skip` says why) when
// this machine cannot make a full disk.
class Unwritable {
 public:
  Unwritable(Fault fault, ServedSite& site, FullDisk& disk, const std::string& text, std::string& skip) : disk_(disk) {
    const std::string path = site.folder().path() + "/Tavrin.ini";
    if (fault == Fault::kReadOnly) {
      read_only_ = std::make_unique<UnwritableSettings>(path, text);
      return;
    }
    full_ = std::make_unique<FullSettingsDisk>(path, text);
    if (!full_->mounted()) {
      skip = full_->why();
      return;
    }
    disk_.Fill();
  }
  ~Unwritable() { disk_.Free(); }

 private:
  FullDisk& disk_;
  std::unique_ptr<UnwritableSettings> read_only_;
  std::unique_ptr<FullSettingsDisk> full_;
};

// Before: both logins answered HTTP 500 "Page error ... '8000ffff' Unable
// to write to /tmp/.../Tavrin.ini", the server's path on the page.
void LoginWithoutSecretIsRefusedClearly(Fault fault) {
  FullDisk disk;  // installed before the site opens its database
  for (const Login& login : kLogins) {
    SCOPED_TRACE(login.page);
    ServedSite site(DbEngine::kSQLite, SeedLogins, login.settings, "TestDb", 2);
    ASSERT_TRUE(site.bound());
    const std::string path = site.folder().path() + "/Tavrin.ini";
    platform::asp::FlushStderr(std::chrono::seconds(10));
    testing::internal::CaptureStderr();
    {
      std::string skip;
      Unwritable unwritable(fault, site, disk, login.settings, skip);
      if (!skip.empty()) {
        testing::internal::GetCapturedStderr();
        GTEST_SKIP() << skip;
      }
      for (int attempt = 0; attempt < 3; ++attempt) {
        Browser visitor(site);
        const HttpAnswer a = visitor.Post(login.page, login.form);
        EXPECT_EQ(a.status, 503) << a.body;
        EXPECT_TRUE(Has(a, "Logins cannot be made at the moment, so you are not logged in; try again later."))
            << a.body;
        EXPECT_FALSE(Has(a, "Tavrin.ini")) << a.body;
        EXPECT_FALSE(Has(a, site.folder().path())) << a.body;
        for (const std::string& cookie : login.cookies) {
          EXPECT_EQ(orvel_test::SetCookie(a, cookie), "") << cookie << " in " << a.head;
        }
      }
      EXPECT_EQ(ReadFile(path), login.settings) << "the file is not written";
      EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "Unable to write to " + path + ": ";
    const std::size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said once:\n" << said;
    const std::string why = said.substr(first, said.find('\n', first) - first);
    EXPECT_NE(why.find("it holds no login secret"), std::string::npos) << why;
    if (fault == Fault::kFullDisk) EXPECT_NE(why.find("its disk is full"), std::string::npos) << why;

    // Writable again: the next login draws the secret, as on a site whose
    // file was written by hand, and goes through.
    Browser visitor(site);
    const HttpAnswer a = visitor.Post(login.page, login.form);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(Has(a, login.admitted)) << a.body;
    EXPECT_NE(ReadFile(path).find("SECRET="), std::string::npos) << ReadFile(path);
  }
}

// A file that holds its secret needs no write: both logins go through on a
// folder that cannot be written.
void LoginWithSecretNeedsNoWrite(Fault fault) {
  FullDisk disk;
  for (const Login& login : kLogins) {
    SCOPED_TRACE(login.page);
    const std::string settings = login.settings + kSecretSection;
    ServedSite site(DbEngine::kSQLite, SeedLogins, settings, "TestDb", 2);
    ASSERT_TRUE(site.bound());
    std::string skip;
    Unwritable unwritable(fault, site, disk, settings, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    Browser visitor(site);
    const HttpAnswer a = visitor.Post(login.page, login.form);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(Has(a, login.admitted)) << a.body;
    for (const std::string& cookie : login.cookies) {
      EXPECT_FALSE(visitor.cookie(cookie).empty()) << cookie << " in " << a.head;
    }
    EXPECT_EQ(ReadFile(site.folder().path() + "/Tavrin.ini"), settings);
  }
}

TEST(LoginReadOnlyFolderHttpTest, WithoutASecretBothLoginsAnswerTheUnavailablePageAndStderrSaysItOnce) {
  LoginWithoutSecretIsRefusedClearly(Fault::kReadOnly);
}

TEST(LoginReadOnlyFolderHttpTest, WithTheSecretInTheFileBothLoginsGoThrough) {
  LoginWithSecretNeedsNoWrite(Fault::kReadOnly);
}

TEST(LoginFullDiskHttpTest, WithoutASecretBothLoginsAnswerTheUnavailablePageAndStderrSaysItOnce) {
  LoginWithoutSecretIsRefusedClearly(Fault::kFullDisk);
}

TEST(LoginFullDiskHttpTest, WithTheSecretInTheFileBothLoginsGoThrough) {
  LoginWithSecretNeedsNoWrite(Fault::kFullDisk);
}

// Before: a page whose settings file could not be read answered "Unable
// to read /tmp/.../Tavrin.ini", the server's folder on the page. The page
// names the file only; stderr has the whole path and says the page left
// the folders out.
TEST(PageErrorHttpTest, AFailureNamingAFileShowsTheVisitorNoFolder) {
  ServedSite site(DbEngine::kSQLite, SeedLogins, kLogins[1].settings, "TestDb", 2);
  ASSERT_TRUE(site.bound());
  const std::string path = site.folder().path() + "/Tavrin.ini";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // no file can be read there, whoever runs the test
  platform::asp::FlushStderr(std::chrono::seconds(10));
  testing::internal::CaptureStderr();
  const HttpAnswer a = site.Post("/BondList.asp", "PAGE=-1");
  EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_TRUE(Has(a, "Unable to read Tavrin.ini")) << a.body;
  EXPECT_FALSE(Has(a, site.folder().path())) << a.body;
  EXPECT_NE(said.find("Unable to read " + path + " (the page leaves out the folders of its paths)"),
            std::string::npos)
      << said;
  std::filesystem::remove(path);
}

}  // namespace
