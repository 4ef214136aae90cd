/*
 * Runs the settings functions against a real Tavrin.ini in a temporary folder and checks what they
 * return, what they leave in Today, TodayKey and IssueHdr, and which bytes end up in the file. The
 * functions find the file through ORVELWEB_HOME, so the fixture creates the folder, points the
 * variable at it and pins the clock before a test body runs. A test then writes its ini text,
 * calls a reader and compares. The environment variable and the records outlive a single test, so
 * they are put back or cleared around each one. The last two tests read from other threads while
 * the file is being changed.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/records.h"
#include "platform/os/clock.h"
#include "platform/os/ini_file.h"
#include "tests/support/unwritable_settings.h"

namespace {

namespace fs = std::filesystem;

// Sets ORVELWEB_HOME for one test and puts back what was there.
class ScopedHome {
 public:
  // A null value removes the variable and "" sets it to empty; the two are separate cases for the
  // path test. The old value is copied into a string first, because the pointer from getenv may no
  // longer be valid after setenv or unsetenv.
  explicit ScopedHome(const char* value) {
    if (const char* old = ::getenv("ORVELWEB_HOME")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("ORVELWEB_HOME");
    } else {
      ::setenv("ORVELWEB_HOME", value, 1);
    }
  }
  // A variable that was not set before is removed again, not left as empty. Scopes may nest: the
  // inner one ends first and gives back the outer one's value.
  ~ScopedHome() {
    if (old_) {
      ::setenv("ORVELWEB_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("ORVELWEB_HOME");
    }
  }

 private:
  // Without a value the variable was unset; an empty string means it was set to empty.
  std::optional<std::string> old_;
};

// A data folder with Tavrin.ini, the clock pinned to 5 March 2024 10:30.
class SettingsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's inside the string it is given, so tmpl holds the real folder name
  // only after the call. The records are cleared so that a value seen later comes from the test's
  // own calls.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "settings_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    home_.emplace(dir_.c_str());
    path_ = dir_.string() + "/Tavrin.ini";
    IssueHdr = TIssueHdr{};
    Today = TDateRec{};
    TodayKey = 0;
  }
  // The variable is put back while the folder still exists, so it never names a removed one.
  // remove_all also copes with the test that makes a directory at path_.
  void TearDown() override {
    home_.reset();
    fs::remove_all(dir_);
  }
  void WriteIni(const std::string& text) {
    {
      // The inner block closes the stream, so the whole text is in the file before AgeFile handles
      // the path; a flush at the end of the method would change the file afterwards.
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << text;
    }
    orvel_test::AgeFile(path_);
  }
  // Binary mode gives the bytes as they are, for whole-file comparison. A file that cannot be
  // opened reads as an empty string.
  std::string ReadIni() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // As a member the pin holds from before SetUp until after TearDown. Tests that need the next day
  // put a second clock on the stack over it.
  platform::ScopedFixedClock clock_{platform::LocalTime{2024, 3, 5, 10, 30, 0}};
  fs::path dir_;
  // Optional because it can be built only once the folder name is known, and has to end in
  // TearDown before the folder goes.
  std::optional<ScopedHome> home_;
  std::string path_;
};

TEST(SettingsPath, BuiltFromHomeAndRefusedWhenHomeIsUnsetOrEmpty) {
  {
    ScopedHome home("/srv/orvel");
    EXPECT_EQ(SettingsFilePath(), "/srv/orvel/Tavrin.ini");
  }
  // The cast gives both list entries the type const char*; a bare nullptr beside "" would not let
  // the list's type be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedHome home(value);
    try {
      SettingsFilePath();
      ADD_FAILURE() << "no error for ORVELWEB_HOME " << (value ? "empty" : "unset");
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("ORVELWEB_HOME is not set"), std::string::npos) << e.what();
    }
    std::string name, id;
    EXPECT_THROW(ReadUserIniAndToday(name, id), EFileError);
    std::string vsn;
    EXPECT_THROW(ReadCustomVersion(vsn), EFileError);
  }
  // An empty home joined with "/Tavrin.ini" would name a file in the root folder, so this checks
  // that none of the calls above created one.
  EXPECT_FALSE(fs::exists("/Tavrin.ini"));
}

// A missing file, a missing key and an empty value all give the fixed text, but a value of blanks
// is returned as it stands. A key counts only in its own section: USERID under [OTHER] is not
// found.
TEST_F(SettingsTest, OrganisationNameAndUserIdUntrimmedWithFixedTextsWhenEmpty) {
  struct Case {
    const char* name;
    std::string ini;
    std::string want_name;
    std::string want_id;
  } cases[] = {
      {"no file", "", "OhNo! " + path_, "UhOh! " + path_},
      {"keys missing", "[USERNAME]\n[OTHER]\nUSERID=in another section\n", "OhNo! " + path_, "UhOh! " + path_},
      {"keys empty", "[USERNAME]\nUSERNAME=\n[USERID]\nUSERID=\n", "OhNo! " + path_, "UhOh! " + path_},
      {"blanks given back", "[USERNAME]\nUSERNAME=   \n[USERID]\nUSERID=\t\n", "   ", "\t"},
      {"as the file holds them", "[username]\nUserName=  Town of  Elm \n[USERID]\nUSERID= 0042\n", "  Town of  Elm ",
       " 0042"},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    if (!c.ini.empty()) WriteIni(c.ini);
    // Both start as "stale", so a call that left an output untouched would fail the comparison.
    std::string name = "stale", id = "stale";
    ReadUserIniAndToday(name, id);
    EXPECT_EQ(name, c.want_name) << c.name;
    EXPECT_EQ(id, c.want_id) << c.name;
  }
}

// The key is year * 10000 + month * 100 + day: 20240000 + 300 + 5. No section, a section without
// the key, an old date and a text that is no date must all end in the same bytes, with the
// sections in front unchanged.
TEST_F(SettingsTest, StampsTodayAndLastTransactionDate) {
  // Expected key by hand from the pinned clock: 5 March 2024 -> 20240305.
  const char* befores[] = {"", "[LASTTRANDATE]\n", "[LASTTRANDATE]\nLASTTRANDATE=19991231\n",
                           "[LASTTRANDATE]\nLASTTRANDATE=not a date at all\n"};
  for (const char* before : befores) {
    fs::remove(path_);
    const std::string head = "[USERNAME]\nUSERNAME=Elm\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";
    WriteIni(head + before);
    std::string name, id;
    ReadUserIniAndToday(name, id);
    EXPECT_EQ(Today, (TDateRec{2024, 3, 5})) << before;
    EXPECT_EQ(TodayKey, 20240305) << before;
    EXPECT_EQ(ReadIni(), head + "[LASTTRANDATE]\nLASTTRANDATE=20240305\n") << before;
  }
}

// Before: every bond list request rewrote the settings file, though the
// date it stamps changes once a day.
TEST_F(SettingsTest, LastTransactionDateWrittenOnlyWhenItChanges) {
  const std::string text = "[USERNAME]\nUSERNAME=Elm\n[LASTTRANDATE]\nLASTTRANDATE=20240305\n";
  WriteIni(text);
  // Comparing the text cannot tell an identical rewrite from no write, so the inode is kept as
  // well.
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  std::string name, id;
  for (int i = 0; i < 3; ++i) ReadUserIniAndToday(name, id);
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // A rewrite replaces the file through a new one: the inode would change.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadIni(), text);
  EXPECT_EQ(name, "Elm");
  EXPECT_EQ(TodayKey, 20240305);

  // The next day the stamp changes, and the file with it; a date edited by
  // hand is written over on the next call.
  platform::ScopedFixedClock next_day(platform::LocalTime{2024, 3, 6, 0, 0, 1});
  const std::string next = "[USERNAME]\nUSERNAME=Elm\n[LASTTRANDATE]\nLASTTRANDATE=20240306\n";
  ReadUserIniAndToday(name, id);
  EXPECT_EQ(ReadIni(), next);
  // The file goes back to 20240305 after 20240306 was already stamped. The second call must write
  // again, so the decision has to follow what the file holds and not a memory of having stamped
  // that day.
  WriteIni(text);
  ReadUserIniAndToday(name, id);
  EXPECT_EQ(ReadIni(), next);
}

// Here the home folder itself does not exist, so there is no file to read and none can be created,
// and the call raises. With a readable file that merely refuses the stamp, the call succeeds, as
// the test after next shows.
TEST_F(SettingsTest, UnwritableFileRaisesWithPath) {
  const std::string missing_home = (dir_ / "missing").string();
  ScopedHome home(missing_home.c_str());
  std::string name, id;
  try {
    ReadUserIniAndToday(name, id);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_STREQ(e.what(), ("Unable to write to " + missing_home + "/Tavrin.ini").c_str());
  }
}

// Counts line ends, so a last line without one is not counted and an empty text gives 0.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Before: a data folder that could not be written (read-only, a full disk)
// failed every page that reads the organisation name with "Unable to write
// to .../Tavrin.ini". The date stamp is bookkeeping: the call succeeds, and
// the failure is reported on stderr once a day.
TEST_F(SettingsTest, UnwritableStampFailsNothingAndIsReportedOnceADay) {
  // The stamp is one day behind the pinned clock, so each call has a reason to write.
  const std::string text = "[USERNAME]\nUSERNAME=Elm\n[USERID]\nUSERID=U1\n[LASTTRANDATE]\nLASTTRANDATE=20240304\n";
  orvel_test::UnwritableSettings unwritable(path_, text);
  // Proves the precondition with a direct write, so that a set-up that failed to block writing is
  // reported as such and not as a missing message.
  ASSERT_FALSE(platform::WriteIniValue(path_, "OTHER", "KEY", "v")) << "the settings file can still be written";

  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) {
    std::string name, id;
    ASSERT_NO_THROW(ReadUserIniAndToday(name, id));
    EXPECT_EQ(name, "Elm");
    EXPECT_EQ(id, "U1");
    EXPECT_EQ(TodayKey, 20240305);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_NE(err.find("Unable to write to " + path_), std::string::npos) << err;
  EXPECT_NE(err.find("20240305"), std::string::npos) << err;
  // The stamp is still 20240304, so all five calls found it out of date; the single line on stderr
  // therefore comes from a limit on the report, not from the stamp having become current.
  EXPECT_EQ(ReadIni(), text);

  // The next day the write is tried again, and its failure reported again,
  // once.
  platform::ScopedFixedClock next_day(platform::LocalTime{2024, 3, 6, 0, 0, 1});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    std::string name, id;
    ASSERT_NO_THROW(ReadUserIniAndToday(name, id));
    EXPECT_EQ(TodayKey, 20240306);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_NE(err.find("20240306"), std::string::npos) << err;
  EXPECT_EQ(ReadIni(), text);
}

// A missing file or key means 1, while a key that is present but blank is an error. 4294967297 is
// 2^32 + 1: cut to 32 bits it would become 1 and pass for the default, so it has to raise.
TEST_F(SettingsTest, FirstMonthOfFiscalYear) {
  struct Case {
    const char* ini;
    std::optional<int32_t> want;  // nullopt: EConvertError
  } cases[] = {
      {"", 1},                                        // no file
      {"[FIRSTMOINFY]\n", 1},                         // key missing
      {"[FIRSTMOINFY]\nFIRSTMOINFY=7\n", 7},
      {"[FIRSTMOINFY]\nFIRSTMOINFY= \t7 \n", 7},      // trimmed
      {"[FIRSTMOINFY]\nFIRSTMOINFY=13\n", 13},        // no range check
      {"[FIRSTMOINFY]\nFIRSTMOINFY=-2\n", -2},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=+4\n", 4},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=\n", std::nullopt},   // blank is not "missing"
      {"[FIRSTMOINFY]\nFIRSTMOINFY=   \n", std::nullopt},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=July\n", std::nullopt},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=7.0\n", std::nullopt},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=7 1\n", std::nullopt},
      {"[FIRSTMOINFY]\nFIRSTMOINFY=4294967297\n", std::nullopt},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    if (*c.ini) WriteIni(c.ini);
    // -99 is no expected result, so an output left unset cannot pass.
    int32_t month = -99;
    if (c.want) {
      EXPECT_EQ(ReadFirstMonthInFY(month), *c.want) << c.ini;
      EXPECT_EQ(month, *c.want) << c.ini;
    } else {
      EXPECT_THROW(ReadFirstMonthInFY(month), EConvertError) << c.ini;
    }
  }
}

// Only the exact text "ZQV" gives secure mode here, and IsSecureMode sees the value after trimming
// and cutting. "ZQVX" is therefore not secure with a maximum of 255, but is with 3, where it
// arrives as "ZQV".
TEST_F(SettingsTest, CustomVersionAndSecureMode) {
  struct Case {
    const char* ini;
    std::size_t max;
    const char* want;
    bool secure;
  } cases[] = {
      {"", 255, "", false},
      {"[CUSTOMVSN]\nCUSTOMVSN=ZQV\n", 255, "ZQV", true},
      {"[CUSTOMVSN]\nCUSTOMVSN=  ZQV\t\n", 255, "ZQV", true},
      {"[customvsn]\ncustomvsn=ZQV\n", 255, "ZQV", true},  // names ignore case, the value does not
      {"[CUSTOMVSN]\nCUSTOMVSN=zqv\n", 255, "zqv", false},
      {"[CUSTOMVSN]\nCUSTOMVSN=ZQVX\n", 255, "ZQVX", false},
      {"[CUSTOMVSN]\nCUSTOMVSN=Z Q V\n", 255, "Z Q V", false},
      {"[CUSTOMVSN]\nCUSTOMVSN=   \n", 255, "", false},
      {"[CUSTOMVSN]\nCUSTOMVSN=ZQVX\n", 3, "ZQV", true},  // cut to the caller's maximum
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    if (*c.ini) WriteIni(c.ini);
    std::string v = "stale";
    EXPECT_EQ(ReadCustomVersion(v, c.max), c.want) << c.ini;
    EXPECT_EQ(v, c.want) << c.ini;
    EXPECT_EQ(IsSecureMode(v), c.secure) << c.ini;
  }
}

// Before: an unreadable settings file read as "no keys" and silently put the
// site in the open mode.
TEST_F(SettingsTest, UnreadableFileIsAnErrorNotTheOpenMode) {
  // A directory in the file's place exists but cannot be read as a file, whatever rights the test
  // runs with. Unlike a missing file, which gives an empty version, this must raise.
  fs::create_directory(path_);
  std::string v;
  EXPECT_THROW(ReadCustomVersion(v), EFileError);
  std::string status, look;
  EXPECT_THROW(ReadBondSaleSettings(status, look), EFileError);
}

// Values are trimmed before they are cut. Cutting "  ELMTOWNSHIPSCHOOLS99 " to 16 first would
// spend two places on blanks and leave "ELMTOWNSHIPSCH" instead of "ELMTOWNSHIPSCHOO".
TEST_F(SettingsTest, BondSaleInSaleStatesSetsTheKey) {
  const std::string tail =
      "OPENLOOK= Y \n"
      "BONDSALEISSUER=  ELMTOWNSHIPSCHOOLS99 \n"  // 20 characters: the first 16 kept
      "BONDSALEDATEDYR= 2024 \n"
      "BONDSALESUFFIX= SERIES2024A \n";           // 11 characters: the first 8 kept
  const std::pair<const char*, const char*> statuses[] = {
      {"PRE-SALE", "PRE-SALE"}, {"  ACTIVE\t ", "ACTIVE"}, {"CLOSED", "CLOSED"}};
  for (const auto& [status, trimmed] : statuses) {
    WriteIni(std::string("[INTERNETADDONOPS]\nBONDSALESTATUS=") + status + "\n" + tail);
    // Cleared for each status, so a key left by the previous round cannot satisfy the checks.
    // IssuerName is not part of the key and must survive.
    IssueHdr = TIssueHdr{};
    IssueHdr.IssuerName = "kept";
    std::string s, look;
    ReadBondSaleSettings(s, look);
    EXPECT_EQ(s, trimmed) << status;
    EXPECT_EQ(look, "Y");
    EXPECT_EQ(IssueHdr.AIssuerCd.str(), "ELMTOWNSHIPSCHOO");
    EXPECT_EQ(IssueHdr.SDatedYr, 2024);
    EXPECT_EQ(IssueHdr.ABondId.str(), "SERIES20");
    EXPECT_EQ(IssueHdr.IssuerName.str(), "kept");
  }
}

// In any other state the issuer and bond id become empty and the year comes from the clock, even
// when the file holds a full key. The status is matched by case, so "active" is not a sale state,
// and a blank status gives the fixed text.
TEST_F(SettingsTest, BondSaleOutsideSaleStatesClearsTheKey) {
  struct Case {
    const char* ini;
    std::string want_status;
    std::string want_look;
  } cases[] = {
      {"", "No Status! " + path_, "No OpenLook! " + path_},
      {"[INTERNETADDONOPS]\nBONDSALESTATUS=NO-SALE\nOPENLOOK=N\n", "NO-SALE", "N"},
      {"[INTERNETADDONOPS]\nBONDSALESTATUS=active\nOPENLOOK=Y\n", "active", "Y"},  // case counts
      {"[INTERNETADDONOPS]\nBONDSALESTATUS=   \nOPENLOOK=\n", "No Status! " + path_, "No OpenLook! " + path_},
      {"[INTERNETADDONOPS]\nBONDSALESTATUS=OPEN\n", "OPEN", "No OpenLook! " + path_},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    // The texts end inside [INTERNETADDONOPS], so the appended lines belong to that section and
    // offer ELM, 1999 and A, which must be ignored.
    if (*c.ini) WriteIni(std::string(c.ini) + "BONDSALEISSUER=ELM\nBONDSALEDATEDYR=1999\nBONDSALESUFFIX=A\n");
    IssueHdr = TIssueHdr{};
    IssueHdr.AIssuerCd = "OLD";
    IssueHdr.SDatedYr = 1990;
    IssueHdr.ABondId = "OLD";
    IssueHdr.IssuerName = "kept";
    std::string status = "stale", look = "stale";
    ReadBondSaleSettings(status, look);
    EXPECT_EQ(status, c.want_status) << c.ini;
    EXPECT_EQ(look, c.want_look) << c.ini;
    EXPECT_EQ(IssueHdr.AIssuerCd.str(), "") << c.ini;
    EXPECT_EQ(IssueHdr.ABondId.str(), "") << c.ini;
    EXPECT_EQ(IssueHdr.SDatedYr, 2024) << c.ini;  // the pinned clock's year
    EXPECT_EQ(IssueHdr.IssuerName.str(), "kept") << c.ini;
  }
}

// The first limit applies to the status, the second to the look. "No " keeps its last blank, so
// nothing is trimmed after the cut.
TEST_F(SettingsTest, BondSaleTextsCutToCallersMaximum) {
  std::string status, look;
  ReadBondSaleSettings(status, look, 6, 3);  // no file: the fixed texts, cut
  EXPECT_EQ(status, "No Sta");
  EXPECT_EQ(look, "No ");
}

// The year has to be converted before any key field is stored: the file names ELM, yet OLD and
// 1990 remain after the error. 70000 is a proper number and is still refused, so the range counts
// as well as the form.
TEST_F(SettingsTest, BondSaleBadDatedYearRaisesAndLeavesTheKey) {
  for (const char* year : {"", "   ", "20X4", "70000"}) {
    WriteIni(std::string("[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\nOPENLOOK=Y\nBONDSALEISSUER=ELM\n") +
             "BONDSALEDATEDYR=" + year + "\n");
    IssueHdr = TIssueHdr{};
    IssueHdr.AIssuerCd = "OLD";
    IssueHdr.SDatedYr = 1990;
    std::string status, look;
    EXPECT_THROW(ReadBondSaleSettings(status, look), EConvertError) << "'" << year << "'";
    EXPECT_EQ(IssueHdr.AIssuerCd.str(), "OLD");
    EXPECT_EQ(IssueHdr.SDatedYr, 1990);
  }
  // A missing dated year in a sale state is as empty: a conversion error.
  WriteIni("[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\n");
  std::string status, look;
  EXPECT_THROW(ReadBondSaleSettings(status, look), EConvertError);
}

// Before: rewriting LASTTRANDATE in place let a page read a half-written
// file, lose CUSTOMVSN and serve the open mode.
TEST_F(SettingsTest, SecureModeHoldsWhileAnotherThreadStampsTheDate) {
  // The stamp 0 differs from 20240305, so the first call of the loop has to rewrite the file while
  // the reader runs. CUSTOMVSN stands after the stamp, where a file cut short at that point would
  // lack it.
  WriteIni("[USERNAME]\nUSERNAME=Elm\n[LASTTRANDATE]\nLASTTRANDATE=0\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  std::atomic<bool> stop{false};
  std::atomic<int> open_mode_reads{0}, reads{0};
  // The reader only counts, and the counts are judged after the join. An exception leaving the
  // lambda would end the whole process.
  std::thread reader([&] {
    while (!stop.load()) {
      std::string v;
      ReadCustomVersion(v);
      if (!IsSecureMode(v)) ++open_mode_reads;
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) {
    std::string name, id;
    ReadUserIniAndToday(name, id);
    ASSERT_EQ(name, "Elm");
  }
  stop = true;
  reader.join();
  // Without at least one read, the zero below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(open_mode_reads.load(), 0);
}

// Before: while the operator rewrote Tavrin.ini in place (truncated, then
// written in two pieces), a page could read it half-way: without CUSTOMVSN
// it served the open mode, without the sale settings it refused bid logins.
TEST_F(SettingsTest, PagesKeepTheWholeSettingsWhileTheFileIsRewrittenInPlace) {
  const std::string text =
      "[USERNAME]\nUSERNAME=Elm\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\n"
      "OPENLOOK=Y\nBONDSALEISSUER=ELM\nBONDSALEDATEDYR=2024\nBONDSALESUFFIX=A\n";
  WriteIni(text);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, open_mode_reads{0}, no_sale_reads{0};
  std::vector<std::thread> readers;
  // Each reader asks for the version and the sale status in turn, so both kinds of loss are
  // watched for in the same run.
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string v, status, look;
        ReadCustomVersion(v);
        if (!IsSecureMode(v)) ++open_mode_reads;
        ReadBondSaleSettings(status, look);
        if (status != "ACTIVE") ++no_sale_reads;
        ++reads;
      }
    });
  }
  // The text has 159 bytes and is split at 79, inside the word BONDSALESTATUS. The first half thus
  // holds CUSTOMVSN but no sale status, while the emptied file holds neither.
  const std::size_t half = text.size() / 2;
  for (int i = 0; i < 100; ++i) {
    // O_TRUNC empties the existing file at once, without a new inode. The pauses hold the empty
    // and the half-written state for at least a millisecond each, giving the readers time to meet
    // them.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::write(fd, text.data() + half, text.size() - half), static_cast<ssize_t>(text.size() - half));
    ::close(fd);
  }
  stop = true;
  // All readers must have ended before the counters are compared and before the locals they
  // capture by reference go out of scope.
  for (std::thread& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(open_mode_reads.load(), 0);
  EXPECT_EQ(no_sale_reads.load(), 0);
}

}  // namespace
