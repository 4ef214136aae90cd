#include "platform/os/ini_file.h"
#include "tests/support/aged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::IniFile;
using platform::IniFileLook;
using platform::WriteIniValue;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ini_file_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "Tavrin.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteText(const std::string& text) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << text;
    }
    orvel_test::AgeFile(path_);
  }
  std::string ReadText() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST(IniFileParse, ReadsKeysBySectionIgnoringCaseAndKeepsValuesAsWritten) {
  const IniFile f = IniFile::Parse(
      "top=outside any section\n"
      "[USERNAME]\n"
      "USERNAME=  Town of Elm  \n"
      "; USERID=commented out\n"
      "[ UserId ]\r\n"
      "  userid = x\r\n"
      "[CUSTOMVSN]\n"
      "CUSTOMVSN=\n"
      "[Empty]\n"
      "[INTERNETADDONOPS]\n"
      "OPENLOOK=a=b\n"
      "junk line without equals\n"
      "[username]\n"
      "USERNAME=second section of the same name\n"
      "EXTRA=only in the second\n");
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"USERNAME", "USERNAME", "  Town of Elm  "},   // blanks around and inside kept
      {"username", "UserName", "  Town of Elm  "},   // names ignore case; first section wins
      {"USERID", "USERID", " x"},                    // key trimmed, value from after "=", CR dropped
      {"CUSTOMVSN", "CUSTOMVSN", ""},                // present but empty
      {"CUSTOMVSN", "OTHER", std::nullopt},          // missing key
      {"Empty", "ANY", std::nullopt},                // section without keys
      {"NOSUCH", "USERNAME", std::nullopt},          // missing section
      {"INTERNETADDONOPS", "OPENLOOK", "a=b"},       // first "=" splits
      {"USERNAME", "EXTRA", std::nullopt},           // a repeated section is not searched
      {"", "top", std::nullopt},                     // keys before any section are not read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.Read(c.section, c.key), c.want) << "[" << c.section << "] " << c.key;
  }
}

TEST(IniFileParse, IgnoresByteOrderMark) {
  const IniFile f = IniFile::Parse("\xEF\xBB\xBF[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  EXPECT_EQ(f.Read("CUSTOMVSN", "CUSTOMVSN"), "ZQV");
}

TEST_F(IniFileTest, LoadTellsMissingFileFromUnreadableOne) {
  const std::optional<IniFile> missing = IniFile::Load(path_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Read("USERNAME", "USERNAME"), std::nullopt);

  // A folder where the file should be cannot be read: that is not "no keys".
  fs::create_directory(path_);
  EXPECT_FALSE(IniFile::Load(path_).has_value());
}

TEST_F(IniFileTest, RewriteKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; settings\n"
      "[USERNAME]\n"
      "USERNAME=  Town of Elm  \n"
      "\n"
      "[LastTranDate]\n"
      "  LastTranDate = 19990101\n"
      "KEEP=1\n"
      "[CUSTOMVSN]\n"
      "CUSTOMVSN= ZQV \n";
  WriteText(before);
  ASSERT_TRUE(WriteIniValue(path_, "LASTTRANDATE", "LASTTRANDATE", "20240305"));
  // Only the value (all of the text after "=") changes; the key keeps its
  // spelling and the blanks around it.
  std::string want = before;
  want.replace(want.find(" 19990101"), 9, "20240305");
  EXPECT_EQ(ReadText(), want);
}

TEST_F(IniFileTest, RewriteAddsMissingKeyAndSection) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    std::string after;
  } cases[] = {
      {"missing file", "", "LASTTRANDATE", "[LASTTRANDATE]\nLASTTRANDATE=v\n"},
      {"no final line break", "[A]\nK=1", "LASTTRANDATE", "[A]\nK=1\n[LASTTRANDATE]\nLASTTRANDATE=v\n"},
      {"key after last key of its section", "[LASTTRANDATE]\nOTHER=1\n\n[B]\nX=2\n", "LASTTRANDATE",
       "[LASTTRANDATE]\nOTHER=1\nLASTTRANDATE=v\n\n[B]\nX=2\n"},
      {"empty section", "[LASTTRANDATE]\n[B]\nX=2\n", "LASTTRANDATE", "[LASTTRANDATE]\nLASTTRANDATE=v\n[B]\nX=2\n"},
      {"section last without line break", "[LASTTRANDATE]", "LASTTRANDATE", "[LASTTRANDATE]\nLASTTRANDATE=v\n"},
      {"CRLF file stays CRLF", "[A]\r\nK=1\r\n", "LASTTRANDATE", "[A]\r\nK=1\r\n[LASTTRANDATE]\r\nLASTTRANDATE=v\r\n"},
      {"only the first of two sections", "[LASTTRANDATE]\nA=1\n[LASTTRANDATE]\nLASTTRANDATE=old\n", "LASTTRANDATE",
       "[LASTTRANDATE]\nA=1\nLASTTRANDATE=v\n[LASTTRANDATE]\nLASTTRANDATE=old\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    if (!c.before.empty()) WriteText(c.before);
    ASSERT_TRUE(WriteIniValue(path_, c.section, "LASTTRANDATE", "v")) << c.name;
    EXPECT_EQ(ReadText(), c.after) << c.name;
    EXPECT_EQ(IniFile::Load(path_)->Read(c.section, "LASTTRANDATE"), "v") << c.name;
  }
}

TEST_F(IniFileTest, RewriteRefusesWhatItCannotWriteAndLeavesTheFile) {
  WriteText("[A]\nK=1\n");
  EXPECT_FALSE(WriteIniValue(path_, "A", "K", "two\nlines"));
  EXPECT_EQ(ReadText(), "[A]\nK=1\n");
  EXPECT_FALSE(WriteIniValue((dir_ / "no_such_folder" / "Tavrin.ini").string(), "A", "K", "v"));
  // A file that cannot be read is never replaced (its keys would be lost).
  const std::string folder_path = (dir_ / "folder.ini").string();
  fs::create_directory(folder_path);
  EXPECT_FALSE(WriteIniValue(folder_path, "A", "K", "v"));
  EXPECT_TRUE(fs::is_directory(folder_path));
}

TEST_F(IniFileTest, RewriteKeepsModeAndSymlinkAndLeavesNoTemporaryFile) {
  const fs::path real = dir_ / "real.ini";
  { std::ofstream(real) << "[A]\nK=1\n"; }
  orvel_test::AgeFile(real);
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, path_);
  ASSERT_TRUE(WriteIniValue(path_, "A", "K", "2"));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(IniFile::Load(real.string())->Read("A", "K"), "2");
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);  // the file and the link, no leftover temporary
}

// Before: a settings file the host created (a login secret drawn into a
// folder without one) was readable by every local user.
TEST_F(IniFileTest, ReplacementKeepsTheModeAndACreatedFileIsTheOwnersOnly) {
  const struct {
    const char* name;
    bool exists;
    mode_t before;
    mode_t after;
  } cases[] = {
      {"created", false, 0, 0600},
      {"0644 kept", true, 0644, 0644},
      {"0600 kept", true, 0600, 0600},
      {"0660 kept", true, 0660, 0660},
  };
  const mode_t old_umask = ::umask(0);  // the mode set is the file's, not the umask's
  for (const auto& c : cases) {
    fs::remove(path_);
    if (c.exists) {
      WriteText("[A]\nK=1\n");
      ::chmod(path_.c_str(), c.before);
    }
    EXPECT_TRUE(WriteIniValue(path_, "LOGINTOKEN", "SECRET", "s")) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
  }
  ::umask(old_umask);
}

// Before: an in-place rewrite let a reader open a truncated file and miss
// CUSTOMVSN, which dropped the site out of Secure Mode for that request.
TEST_F(IniFileTest, ReaderNeverSeesOtherKeysVanishDuringRewrites) {
  WriteText("[USERNAME]\nUSERNAME=Town of Elm\n[LASTTRANDATE]\nLASTTRANDATE=0\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::optional<IniFile> f = IniFile::Load(path_);
      if (!f || f->Read("CUSTOMVSN", "CUSTOMVSN") != "ZQV") ++bad_reads;
      ++reads;
    }
  });
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(WriteIniValue(path_, "LASTTRANDATE", "LASTTRANDATE", std::to_string(20240000 + i)));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
}

TEST_F(IniFileTest, ConcurrentWritersOfDifferentKeysKeepBoth) {
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) WriteIniValue(path_, "A", "KA", std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) WriteIniValue(path_, "B", "KB", std::to_string(i));
  });
  a.join();
  b.join();
  const std::optional<IniFile> f = IniFile::Load(path_);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Read("A", "KA"), "199");
  EXPECT_EQ(f->Read("B", "KB"), "199");
}

// The cached snapshot follows every kind of change: a rewrite in place of
// the same size at once, a change whose modification time is set back (the
// change time still moves), a replacement through a new file, a file that
// vanishes or appears, and one that turns unreadable.
TEST_F(IniFileTest, CachedSnapshotFollowsEveryChangeOnDisk) {
  using platform::LoadIniFileCached;
  auto value = [this]() -> std::string {
    auto file = LoadIniFileCached(path_);
    if (file == nullptr) return "<unreadable>";
    return file->Read("CUSTOMVSN", "CUSTOMVSN").value_or("<missing>");
  };
  EXPECT_EQ(value(), "<missing>");  // no file yet
  WriteText("[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  EXPECT_EQ(value(), "ZQV");
  WriteText("[CUSTOMVSN]\nCUSTOMVSN=ABC\n");  // same size, same inode, at once
  EXPECT_EQ(value(), "ABC");

  // Changed in place with its modification time put back to an hour ago:
  // only the change time tells.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path_, old_time);
  EXPECT_EQ(value(), "ABC");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteText("[CUSTOMVSN]\nCUSTOMVSN=XYZ\n");
  fs::last_write_time(path_, old_time);
  EXPECT_EQ(value(), "XYZ");

  ASSERT_TRUE(WriteIniValue(path_, "CUSTOMVSN", "CUSTOMVSN", "NEW"));  // a new file renamed over it
  EXPECT_EQ(value(), "NEW");
  // Removed: for a moment it may be a file saved anew, then it is missing.
  fs::remove(path_);
  EXPECT_EQ(value(), "NEW");
  std::this_thread::sleep_for(platform::kIniQuietPeriod + std::chrono::milliseconds(100));
  EXPECT_EQ(value(), "<missing>");
  fs::create_directory(path_);
  orvel_test::AgeFile(path_);
  EXPECT_EQ(value(), "<unreadable>");
}

// The looks at one settings file that the read and replace rules below are
// judged on, at kNow: left alone a minute (old), missing, and old changed
// half a second ago, emptied half a second ago, or with a time far ahead.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kNow = 1'700'000'000 * kSecond;
struct RuleLooks {
  IniFileLook old{true, 1, 100, 80, kNow - 60 * kSecond};
  IniFileLook missing{};
  IniFileLook fresh = With([](IniFileLook& l) { l.mtime_ns = kNow - kSecond / 2; });
  IniFileLook far_ahead = With([](IniFileLook& l) { l.mtime_ns = kNow + 3600 * kSecond; });
  IniFileLook fresh_empty = With([](IniFileLook& l) {
    l.size = 0;
    l.mtime_ns = kNow - kSecond / 2;
  });
  // `old` with `change` made to it.
  template <class Change>
  IniFileLook With(Change change) const {
    IniFileLook l = old;
    change(l);
    return l;
  }
};

// Before, a page read Tavrin.ini half-way through an operator's rewrite in
// place: a request without CUSTOMVSN dropped out of Secure Mode, and one
// without the sale settings refused every bid login.
TEST(IniFileReadRule, TakesOnlyAWholeReadOfAFileLeftAlone) {
  const int64_t now = kNow;
  const RuleLooks looks;
  const auto& [old, missing, fresh, far_ahead, fresh_empty] = looks;
  const IniFileLook grown = looks.With([](IniFileLook& l) {
    l.size = 120;
    l.mtime_ns = kNow - kSecond / 2;
  });
  const IniFileLook replaced = looks.With([](IniFileLook& l) { l.ino = 101; });
  struct Case {
    const char* what;
    IniFileLook before, after;
    uint64_t bytes;
    bool own;
    bool settled;
  } cases[] = {
      {"whole, left alone", old, old, 80, false, true},
      {"written while it was read (grew)", old, grown, 80, false, false},
      {"replaced while it was read", old, replaced, 80, false, false},
      {"fewer bytes read than its size", old, old, 40, false, false},
      {"more bytes read than its size", old, old, 100, false, false},
      {"whole, changed a moment ago", fresh, fresh, 80, false, false},
      {"whole, changed a moment ago by this process's own write", fresh, fresh, 80, true, true},
      {"emptied a moment ago", fresh_empty, fresh_empty, 0, false, false},
      {"a time far ahead (a clock set back)", far_ahead, far_ahead, 80, false, true},
      {"missing, still missing", missing, missing, 0, false, true},
      {"missing, made while looked at", missing, fresh, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IniReadSettled(c.before, c.after, c.bytes, now, c.own), c.settled) << c.what;
  }
}

// The cached reads on disk: what an operator's rewrite in place shows a
// reader while it is under way, and when the new file is taken.
TEST_F(IniFileTest, CachedReadKeepsTheLastWholeReadWhileTheFileIsWritten) {
  using platform::LoadIniFileCached;
  const std::string secure = "[USERNAME]\nUSERNAME=Elm\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";
  auto value = [this](const char* section, const char* key) -> std::string {
    auto file = LoadIniFileCached(path_);
    if (file == nullptr) return "<unreadable>";
    return file->Read(section, key).value_or("<missing>");
  };
  auto write_fresh = [this](const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  };
  struct Step {
    const char* what;
    std::optional<std::string> write;  // nullopt: the file is left as it is
    bool aged;
    const char* username;
    const char* customvsn;
  } steps[] = {
      {"whole Secure-Mode file, left alone", secure, true, "Elm", "ZQV"},
      {"truncated a moment ago", std::string(), false, "Elm", "ZQV"},
      {"its first piece, without CUSTOMVSN yet", "[USERNAME]\nUSERNAME=Oak\n[CUSTOM", false, "Elm", "ZQV"},
      {"its second piece, a moment ago", "[USERNAME]\nUSERNAME=Oak\n[CUSTOMVSN]\nCUSTOMVSN=ZQV\n", false, "Elm",
       "ZQV"},
      {"the same file left alone", std::nullopt, true, "Oak", "ZQV"},
      {"a whole new file left alone, Secure Mode off", "[USERNAME]\nUSERNAME=Ash\n", true, "Ash", "<missing>"},
  };
  for (const Step& s : steps) {
    if (s.write) write_fresh(*s.write);
    if (s.aged) orvel_test::AgeFile(path_);
    EXPECT_EQ(value("USERNAME", "USERNAME"), s.username) << s.what;
    EXPECT_EQ(value("CUSTOMVSN", "CUSTOMVSN"), s.customvsn) << s.what;
  }

  // An edit is taken once the file has been left alone for the quiet period.
  write_fresh(secure);
  EXPECT_EQ(value("USERNAME", "USERNAME"), "Ash");
  std::this_thread::sleep_for(platform::kIniQuietPeriod + std::chrono::milliseconds(100));
  EXPECT_EQ(value("USERNAME", "USERNAME"), "Elm");
  EXPECT_EQ(value("CUSTOMVSN", "CUSTOMVSN"), "ZQV");
}

// The first read of a file written a moment ago waits for it to settle, and
// then takes it.
TEST_F(IniFileTest, FirstCachedReadWaitsForAFileJustWritten) {
  std::ofstream(path_, std::ios::binary) << "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n";
  const auto start = std::chrono::steady_clock::now();
  const auto file = platform::LoadIniFileCached(path_);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Read("CUSTOMVSN", "CUSTOMVSN"), "ZQV");
  EXPECT_GE(waited, platform::kIniQuietPeriod - std::chrono::milliseconds(200));
}

}  // namespace

namespace {

// Before, two hosts over one data folder could each store a login secret
// of their own, the later voiding every token of the earlier.
TEST_F(IniFileTest, WriteUnlessSetKeepsAValueAlreadyThere) {
  struct Case {
    const char* before;
    const char* existing;  // what the call reports ("" when it wrote)
    const char* after;
  };
  const Case cases[] = {
      {"[S]\nK=old\n", "old", "[S]\nK=old\n"},
      {"[S]\nK=\n", "", "[S]\nK=new\n"},
      {"[S]\nJ=1\n", "", "[S]\nJ=1\nK=new\n"},
      {"", "", "[S]\nK=new\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    if (*c.before != '\0') WriteText(c.before);
    std::string existing;
    ASSERT_TRUE(platform::WriteIniValueUnlessSet(path_, "S", "K", "new", &existing)) << c.before;
    EXPECT_EQ(existing, c.existing) << c.before;
    EXPECT_EQ(ReadText(), c.after) << c.before;
  }
}

}  // namespace

namespace {

using platform::IniFileLook;
using platform::IniWrite;

// Before: an operator's rewrite in place (truncate, then the text in
// pieces) could be read half-way and the host wrote that half back with its
// own key, losing the rest of the settings.
TEST(IniFileReplaceRule, ReplacesOnlyAFileReadWholeLeftAloneAndUnchangedSince) {
  const int64_t now = kNow;
  const RuleLooks looks;
  const auto& [old, missing, fresh, far_ahead, fresh_empty] = looks;
  const IniFileLook other_inode = looks.With([](IniFileLook& l) { l.ino = 101; });
  const IniFileLook other_size = looks.With([](IniFileLook& l) { l.size = 40; });
  const IniFileLook other_time = looks.With([](IniFileLook& l) { l.mtime_ns = kNow - 10 * kSecond; });
  const IniFileLook empty = looks.With([](IniFileLook& l) { l.size = 0; });
  struct Case {
    const char* what;
    IniFileLook before, after;
    uint64_t bytes;
    IniFileLook at_rename;
    bool own;
    IniWrite expected;
  } cases[] = {
      {"unchanged file, left alone", old, old, 80, old, false, IniWrite::kWritten},
      {"replaced before the rename", old, old, 80, other_inode, false, IniWrite::kUnsettled},
      {"rewritten in place before the rename, another size", old, old, 80, other_size, false, IniWrite::kUnsettled},
      {"rewritten in place before the rename, same size", old, old, 80, other_time, false, IniWrite::kUnsettled},
      {"removed before the rename", old, old, 80, missing, false, IniWrite::kUnsettled},
      {"written while it was read", old, other_size, 80, other_size, false, IniWrite::kUnsettled},
      {"fewer bytes read than its size", old, old, 40, old, false, IniWrite::kUnsettled},
      {"changed a moment ago", fresh, fresh, 80, fresh, false, IniWrite::kUnsettled},
      {"changed a moment ago by this process's own write", fresh, fresh, 80, fresh, true, IniWrite::kWritten},
      {"a time far ahead (a clock set back)", far_ahead, far_ahead, 80, far_ahead, false, IniWrite::kWritten},
      {"empty", empty, empty, 0, empty, false, IniWrite::kEmpty},
      {"emptied a moment ago", fresh_empty, fresh_empty, 0, fresh_empty, false, IniWrite::kUnsettled},
      {"empty, as this process left it", empty, empty, 0, empty, true, IniWrite::kEmpty},
      {"missing, still missing", missing, missing, 0, missing, false, IniWrite::kWritten},
      {"missing, made since", missing, missing, 0, old, false, IniWrite::kUnsettled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MayReplaceIniFile(c.before, c.after, c.bytes, c.at_rename, now, c.own), c.expected)
        << c.what;
  }
}

// The rule on files on disk: only a file left alone is written, and an
// empty one never is.
TEST_F(IniFileTest, WritesOnlyAWholeFileLeftAlone) {
  const std::string text = "[USERNAME]\nUSERNAME=Elm\n[LASTTRANDATE]\nLASTTRANDATE=20000101\n";
  struct Case {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    bool aged;
    IniWrite expected;
    std::optional<std::string> after;  // nullopt: no file
  } cases[] = {
      {"whole, left alone", text, true, IniWrite::kWritten,
       "[USERNAME]\nUSERNAME=Elm\n[LASTTRANDATE]\nLASTTRANDATE=20240305\n"},
      {"just written", text, false, IniWrite::kUnsettled, text},
      {"the first piece of a write just made", "[USERNAME]\nUSERN", false, IniWrite::kUnsettled,
       "[USERNAME]\nUSERN"},
      {"empty, left alone", "", true, IniWrite::kEmpty, ""},
      {"empty, just truncated", "", false, IniWrite::kUnsettled, ""},
      {"missing", std::nullopt, false, IniWrite::kWritten, "[LASTTRANDATE]\nLASTTRANDATE=20240305\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    if (c.before) {
      { std::ofstream(path_, std::ios::binary) << *c.before; }
      if (c.aged) orvel_test::AgeFile(path_);
    }
    EXPECT_EQ(platform::WriteIniValueChecked(path_, "LASTTRANDATE", "LASTTRANDATE", "20240305"), c.expected)
        << c.what;
    if (c.after) {
      EXPECT_EQ(ReadText(), *c.after) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(path_)) << c.what;
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, c.after ? 1 : 0) << c.what << ": no temporary file is left";
  }
  // This process's own writes follow each other at once.
  EXPECT_EQ(platform::WriteIniValueChecked(path_, "A", "K", "1"), IniWrite::kWritten);
  EXPECT_EQ(platform::WriteIniValueChecked(path_, "A", "K", "2"), IniWrite::kWritten);
  EXPECT_EQ(IniFile::Load(path_)->Read("A", "K"), "2");
}

}  // namespace
