// The signed login cookies and the master account settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/login_token.h"
#include "core/master_account.h"
#include "core/settings.h"
#include "platform/os/clock.h"
#include "platform/os/ini_file.h"
#include "tests/support/aged_file.h"
#include "tests/support/unwritable_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A private data folder named by ORVELWEB_HOME for the life of the test.
class LoginSettings : public ::testing::Test {
 protected:
  // Gives each test an empty directory of its own. Process id and test name form the path, so
  // tests running in parallel processes do not share a settings file.
  void SetUp() override {
    const char* old = std::getenv("ORVELWEB_HOME");
    // The value is copied before setenv runs, since that call may invalidate the pointer getenv
    // returned.
    if (old) old_home_ = old;
    // Keeps a variable that was not set apart from one set to an empty string, so TearDown can
    // restore either.
    had_home_ = old != nullptr;
    dir_ = fs::temp_directory_path() /
           ("orvel_login_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("ORVELWEB_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_home_) {
      ::setenv("ORVELWEB_HOME", old_home_.c_str(), 1);
    } else {
      ::unsetenv("ORVELWEB_HOME");
    }
    fs::remove_all(dir_);
  }
  // Replaces the whole file, then ages it so that it counts as left alone rather than as being in
  // the middle of a rewrite. The ageing has to follow the write, which would make the file look
  // new again.
  void WriteSettings(const std::string& text) {
    { std::ofstream(dir_ / "Tavrin.ini") << text; }
    orvel_test::AgeFile(dir_ / "Tavrin.ini");
  }
  std::string ReadSettings() { return ReadSettingsAt(dir_ / "Tavrin.ini"); }
  // Takes a path because some tests keep settings in subdirectories of dir_. A file that cannot be
  // opened reads as an empty string.
  static std::string ReadSettingsAt(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;

 private:
  // Meaningful only while had_home_ is true.
  std::string old_home_;
  bool had_home_ = false;
};

// As long as the secrets EnsureLoginSecret draws: 64 characters.
const std::string kSecret(64, 'a');
// A fixed instant whose seconds, 1900000000, are the part of the token before the dot; the
// malformed tokens below spell that number out.
const Clock::time_point kExpiry = Clock::time_point(std::chrono::seconds(1'900'000'000));

TEST(LoginToken, VerifiesOnlyTheValuesItWasMadeFor) {
  const std::string token = MakeLoginToken(kSecret, "ann@city.gov", "CITY", kExpiry);
  // One second before the expiry, the token still has to be valid, so the failures below cannot
  // come from its age.
  const auto before = kExpiry - std::chrono::seconds(1);
  EXPECT_EQ(CheckLoginToken(kSecret, token, "ann@city.gov", "CITY", before), LoginTokenCheck::kValid);

  struct Case {
    const char* what;
    std::string secret, email, issuer;
  };
  // In the "value boundary moved" case one letter goes from the issuer to the e-mail. Both pairs
  // join to the same text, so the token is refused only if the signature also covers where one
  // value ends and the next begins.
  const Case cases[] = {
      {"other e-mail", kSecret, "bob@city.gov", "CITY"},
      {"other issuer", kSecret, "ann@city.gov", "CITX"},
      {"issuer in other case", kSecret, "ann@city.gov", "city"},
      {"value boundary moved", kSecret, "ann@city.govC", "ITY"},
      {"other secret", std::string(64, 'b'), "ann@city.gov", "CITY"},
      {"empty e-mail", kSecret, "", "CITY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckLoginToken(c.secret, token, c.email, c.issuer, before), LoginTokenCheck::kBadSignature) << c.what;
  }
}

// The expiry itself is already too late: a token is valid up to, but not including, that instant.
TEST(LoginToken, ExpiryIsSignedAndEnforced) {
  const std::string token = MakeLoginToken(kSecret, "ann@city.gov", "CITY", kExpiry);
  EXPECT_EQ(CheckLoginToken(kSecret, token, "ann@city.gov", "CITY", kExpiry), LoginTokenCheck::kExpired);
  EXPECT_EQ(CheckLoginToken(kSecret, token, "ann@city.gov", "CITY", kExpiry + std::chrono::hours(1)),
            LoginTokenCheck::kExpired);
  // Pushing the expiry forward breaks the signature.
  std::string later = token;
  // Turns 1900000000 into 2900000000. The token stays well formed and would not have expired yet,
  // so only the signature can give the change away.
  later[0] = '2';
  EXPECT_EQ(CheckLoginToken(kSecret, later, "ann@city.gov", "CITY", kExpiry), LoginTokenCheck::kBadSignature);
}

TEST(LoginToken, RejectsMalformedTokens) {
  const std::string good = MakeLoginToken(kSecret, "a@b", "C", kExpiry);
  const std::string mac = good.substr(good.find('.') + 1);
  // Each entry breaks one rule of the form "digits, dot, 64 hex digits": a missing part, a sign or
  // letter in the number, a signature one digit short or long, a "g" in one of the right length,
  // and a number too large for 64 bits.
  const std::string rejected[] = {
      "",
      "1900000000",
      "." + mac,
      "-5." + mac,
      "19x0000000." + mac,
      "1900000000." + mac.substr(1),
      "1900000000." + mac + "0",
      "1900000000." + std::string(63, '0') + "g",
      "99999999999999999999999." + mac,
  };
  for (const auto& token : rejected) {
    // The time lies an hour before the expiry, so kExpired cannot be the reason for a refusal.
    EXPECT_EQ(CheckLoginToken(kSecret, token, "a@b", "C", kExpiry - std::chrono::hours(1)),
              LoginTokenCheck::kMalformed)
        << "token: " << token;
  }
}

TEST_F(LoginSettings, SecretIsCreatedOnceAtRandomAndKept) {
  WriteSettings("[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  // Reading alone never draws a secret; that is left to EnsureLoginSecret.
  EXPECT_FALSE(ReadLoginSecret().has_value());
  const std::string secret = EnsureLoginSecret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReadLoginSecret(), secret);
  EXPECT_EQ(EnsureLoginSecret(), secret);
  // Other settings survive the write.
  EXPECT_NE(ReadSettings().find("CUSTOMVSN=ZQV"), std::string::npos);

  // A second site gets a different secret.
  WriteSettings("[USERNAME]\nUSERNAME=Other\n");
  // The rewrite dropped the stored secret, so this call has to draw one anew instead of returning
  // the one it gave before.
  EXPECT_NE(EnsureLoginSecret(), secret);
}

// The shortest accepted secret has 32 characters, counted after the blanks around it are trimmed;
// 31 read as none at all.
TEST_F(LoginSettings, ShortSecretCountsAsMissing) {
  WriteSettings("[LOGINTOKEN]\nSECRET=" + std::string(31, 'x') + "\n");
  EXPECT_FALSE(ReadLoginSecret().has_value());
  WriteSettings("[LOGINTOKEN]\nSECRET=  " + std::string(32, 'x') + "  \n");
  EXPECT_EQ(ReadLoginSecret(), std::string(32, 'x'));
}

TEST_F(LoginSettings, ConcurrentFirstLoginsShareOneSecret) {
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector is not resized meanwhile, so the results
  // need no lock.
  for (auto& g : got) threads.emplace_back([&g] { g = EnsureLoginSecret(); });
  for (auto& t : threads) t.join();
  // A set drops duplicates, so size 1 means that all eight threads got the same secret, and the
  // next check that it is the stored one.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
  EXPECT_EQ(ReadLoginSecret(), got[0]);
}

TEST_F(LoginSettings, TokenCookieRoundTripAndExpiry) {
  // With the clock held still, the expiry can be compared for equality with exactly 24 hours from
  // now.
  platform::ScopedFixedClock clock({2024, 3, 1, 12, 0, 0});
  platform::asp::Response response;
  SetLoginTokenCookie(response, "ann@city.gov", "CITY");
  const auto& cookie = response.Cookies(kLoginTokenCookie);
  ASSERT_FALSE(cookie.value().empty());
  ASSERT_TRUE(cookie.expires().has_value());
  EXPECT_EQ(*cookie.expires(), platform::NowUtc() + std::chrono::hours(24));
  EXPECT_TRUE(VerifyLoginTokenCookie(cookie.value(), "ann@city.gov", "CITY"));
  EXPECT_FALSE(VerifyLoginTokenCookie(cookie.value(), "ann@city.gov", "TOWN"));

  // A new secret voids every token made under the old one.
  WriteSettings("[USERNAME]\nUSERNAME=City\n");
  // At this point the file holds no secret at all, and a token must fail then too, not only once
  // another secret has been drawn.
  EXPECT_FALSE(VerifyLoginTokenCookie(cookie.value(), "ann@city.gov", "CITY"));
  EnsureLoginSecret();
  EXPECT_FALSE(VerifyLoginTokenCookie(cookie.value(), "ann@city.gov", "CITY"));

  platform::asp::Response failed;
  ExpireLoginTokenCookie(failed);
  ASSERT_TRUE(failed.Cookies(kLoginTokenCookie).expires().has_value());
  // An expiry in the past makes the browser drop the cookie.
  EXPECT_LT(*failed.Cookies(kLoginTokenCookie).expires(), platform::NowUtc());
}

TEST_F(LoginSettings, MasterAccountNeedsBothSettings) {
  struct Case {
    const char* settings;
    bool has_master;
  };
  // A setting of blanks only counts as missing, as the fourth case shows.
  const Case cases[] = {
      {"", false},
      {"[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\n", false},
      {"[MASTERACCOUNT]\nMASTERCODE=ALL\n", false},
      {"[MASTERACCOUNT]\nMASTERUSERID=  \nMASTERCODE=ALL\n", false},
      {"[MASTERACCOUNT]\nMASTERUSERID=boss@site.org\nMASTERCODE=ALL\n", true},
  };
  for (const auto& c : cases) {
    WriteSettings(c.settings);
    EXPECT_EQ(ReadMasterAccount().has_value(), c.has_master) << c.settings;
    // An empty login never names the master account.
    EXPECT_FALSE(IsMasterAccount("", "")) << c.settings;
  }
  // Blanks around the stored user id are trimmed, but the comparison of both values is
  // case-sensitive.
  WriteSettings("[MASTERACCOUNT]\nMASTERUSERID= boss@site.org \nMASTERCODE=ALL\n");
  EXPECT_TRUE(IsMasterAccount("boss@site.org", "ALL"));
  EXPECT_FALSE(IsMasterAccount("Boss@site.org", "ALL"));
  EXPECT_FALSE(IsMasterAccount("boss@site.org", "all"));
}

}  // namespace

namespace {

// Before: a page that read the settings file in the middle of an operator's
// rewrite, before its [LOGINTOKEN] line came, drew a new secret and wrote it
// into what it had read, voiding every login and the rest of the settings.
TEST_F(LoginSettings, ASecretIsDrawnOnlyIntoAWholeFileThatHasNone) {
  const std::string known(64, 'a');
  const std::string head = "[USERNAME]\nUSERNAME=Elm\n";
  const std::string whole = head + "[LOGINTOKEN]\nSECRET=" + known + "\n";
  // The cut secret line holds 40 characters and a "b", 41 in all. That is above the minimum of 32,
  // so its length does not reveal the cut; only the file's recent change does.
  struct Case {
    const char* what;
    bool knows;          // a page read the whole file with its secret before
    std::string now;     // what the file holds now
    bool left_alone;     // false: just written, as in the middle of a rewrite
    const char* gives;   // "known", "drawn" or "throws"
  } cases[] = {
      {"a whole file without a secret", false, head, true, "drawn"},
      {"a whole file without a secret, one known before", true, head, true, "drawn"},
      {"the first piece of a rewrite, one known", true, head, false, "known"},
      {"cut within the secret line, one known", true, head + "[LOGINTOKEN]\nSECRET=" + known.substr(0, 40) + "b",
       false, "known"},
      {"an empty file, one known", true, "", false, "known"},
      {"an empty file left alone", false, "", true, "throws"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory per case, so a secret read in one case belongs to another path than the file of
    // the next.
    const fs::path home = dir_ / std::to_string(n++);
    fs::create_directories(home);
    ::setenv("ORVELWEB_HOME", home.c_str(), 1);
    const fs::path file = home / "Tavrin.ini";
    if (c.knows) {
      { std::ofstream(file) << whole; }
      orvel_test::AgeFile(file);
      // This read is what makes the secret known, so it must come before the file is overwritten
      // below.
      ASSERT_EQ(ReadLoginSecret(), known);
    }
    { std::ofstream(file, std::ios::trunc) << c.now; }
    if (c.left_alone) orvel_test::AgeFile(file);
    const std::string gives = c.gives;
    if (gives == "throws") {
      EXPECT_THROW(EnsureLoginSecret(), EFileError);
      // The refusal must leave the file as it was, with no secret added.
      EXPECT_EQ(ReadSettingsAt(file), c.now);
      continue;
    }
    const std::string secret = EnsureLoginSecret();
    if (gives == "known") {
      EXPECT_EQ(secret, known);
      EXPECT_EQ(ReadLoginSecret(), known);
      EXPECT_EQ(ReadSettingsAt(file), c.now) << "nothing is written into a file that may be partial";
    } else {
      EXPECT_NE(secret, known);
      EXPECT_EQ(secret.size(), 64u);
      // The secret is added after the existing text, which stays unchanged byte for byte.
      EXPECT_EQ(ReadSettingsAt(file), head + "[LOGINTOKEN]\nSECRET=" + secret + "\n");
      EXPECT_EQ(ReadLoginSecret(), secret);
    }
  }
}

// Before: a settings file without a secret that could not take one failed
// every login with a plain EFileError, and nothing told the operator apart
// from each page's own error line. It is said once (which file and why),
// and again only once a secret was found in between.
TEST_F(LoginSettings, AFileThatTakesNoSecretIsSaidOnceUntilASecretIsFound) {
  const std::string path = (dir_ / "Tavrin.ini").string();
  const std::string text = "[USERNAME]\nUSERNAME=Elm\n";
  // Tries three logins, expects each to throw, and returns how often the message naming the file
  // was written to stderr.
  const auto failures = [&] {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_THROW(EnsureLoginSecret(), ELoginSecretUnavailable);
    const std::string said = testing::internal::GetCapturedStderr();
    std::size_t n = 0;
    // Each search starts one character past the last hit, so repeated messages are counted singly.
    for (std::size_t at = said.find("Unable to write to " + path + ": "); at != std::string::npos;
         at = said.find("Unable to write to " + path + ": ", at + 1)) {
      ++n;
    }
    EXPECT_NE(said.find("it holds no login secret"), std::string::npos) << said;
    return n;
  };
  WriteSettings(text);
  {
    // The file refuses writes until this object goes out of scope at the end of the block.
    orvel_test::UnwritableSettings unwritable(path, text);
    EXPECT_EQ(failures(), 1u);
  }
  const std::string secret = EnsureLoginSecret();  // writable again: drawn and stored
  {
    orvel_test::UnwritableSettings unwritable(path, text);
    // The file is back to the text without a secret, so the attempts fail again; the successful
    // call in between is what allows a second message.
    EXPECT_EQ(failures(), 1u) << "said again after the secret was found";
  }
  EXPECT_NE(EnsureLoginSecret(), secret);
}

// With no secret known, a file that goes on changing gets none: the login
// fails after a bounded wait rather than void the secret that may follow.
TEST_F(LoginSettings, NoSecretIsDrawnIntoAFileThatGoesOnChanging) {
  const fs::path file = dir_ / "Tavrin.ini";
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The changing digit gives each rewrite different content from the one before it.
    for (int i = 0; !stop.load(); ++i) {
      { std::ofstream(file, std::ios::trunc) << "[USERNAME]\nUSERNAME=Elm " << i % 10 << "\n"; }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Lets the first rewrite land before the login is tried, half way to the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(EnsureLoginSecret(), EFileError);
  // The wait may take the quiet period, with three seconds allowed on top for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::kIniQuietPeriod + std::chrono::seconds(3));
  stop = true;
  // The checks above are EXPECT, not ASSERT, so this line is reached even when one fails; leaving
  // with the thread still running would end the process.
  writer.join();
  EXPECT_EQ(ReadSettings().find("SECRET"), std::string::npos) << ReadSettings();
}

}  // namespace
