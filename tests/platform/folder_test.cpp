/*
 * Checks how files are found by name in a folder: the wildcard match alone, the sorted listing
 * built on a pattern, and the question whether one named file is there. The pattern cases are
 * plain strings, while the other tests work on real files in a temporary folder of their own.
 * Links are judged by what they lead to, and a folder does not count as a file even when its name
 * fits.
 */
#include "platform/os/folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using platform::ListFolderFiles;
using platform::MatchesFilePattern;

// The pattern must cover the whole name, so "a.udl.bak" fails "*.UDL". A star may stand for
// nothing, as in ".udl", while "?" takes exactly one character, so "xy.udl" fails "?.udl". The dot
// is an ordinary character, which is why "audl" fails.
TEST(MatchesFilePattern, WildcardsAndLetterCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  } cases[] = {
      {"Main.UDL", "*.UDL", true},   {"main.udl", "*.UDL", true},  {"A.Udl", "*.uDL", true},
      {".udl", "*.UDL", true},       {"a.udl.bak", "*.UDL", false}, {"a.udlx", "*.UDL", false},
      {"audl", "*.UDL", false},      {"a.b.udl", "*.UDL", true},    {"x.udl", "?.udl", true},
      {"xy.udl", "?.udl", false},    {"anything", "*", true},       {"", "*", true},
      {"a.udl", "a*l", true},        {"a.ud", "a*l", false},        {"aXbXc", "a*b*c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
  }
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "folder_test.XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so it needs the string's own writable
    // buffer, and `tmpl` is the folder's path only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // when Touch returns.
  void Touch(const char* name) { std::ofstream(dir_ / name) << "x"; }
  fs::path dir_;
};

TEST_F(FolderTest, ListsMatchingRegularFilesSortedIgnoringCase) {
  Touch("b.UDL");
  Touch("A.udl");
  Touch("c.txt");
  Touch("a.udl.bak");
  Touch("C.Udl");
  fs::create_directory(dir_ / "dir.udl");                       // a folder is not listed
  fs::create_symlink(dir_ / "c.txt", dir_ / "link.udl");        // a link to a file is
  fs::create_symlink(dir_ / "missing", dir_ / "dangling.udl");  // a broken link is not
  // Plain byte order would put "C.Udl" before "b.UDL", as capitals sort below small letters. The
  // names come back without the folder and in their own spelling.
  const std::vector<std::string> want{"A.udl", "b.UDL", "C.Udl", "link.udl"};
  EXPECT_EQ(ListFolderFiles(dir_.string(), "*.UDL"), want);
}

TEST_F(FolderTest, EmptyListForNoMatchOrMissingFolder) {
  Touch("readme.txt");
  EXPECT_TRUE(ListFolderFiles(dir_.string(), "*.UDL").empty());
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(ListFolderFiles((dir_ / "nope").string(), "*.UDL").empty());
}

}  // namespace

// A file once found is remembered; every way of it going away, or of the
// name coming to mean something else, is seen on the next question.
TEST(FolderHasFileTest, FollowsTheFileAsItIsNow) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder; the next
  // line clears what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("orvel_has_file_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string folder = dir.string();
  auto write = [&](const char* name) { std::ofstream(dir / name) << "x"; };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool has;
  };
  // The steps share one folder and each starts from what the one before left, so their order
  // matters: "renamed back" needs the g.udl made by "renamed away".
  const Case cases[] = {
      {"written", [&] { write("f.udl"); }, true},
      {"removed", [&] { fs::remove(dir / "f.udl"); }, false},
      {"made again", [&] { write("f.udl"); }, true},
      {"renamed away", [&] { fs::rename(dir / "f.udl", dir / "g.udl"); }, false},
      {"renamed back", [&] { fs::rename(dir / "g.udl", dir / "f.udl"); }, true},
      {"replaced by a folder", [&] { fs::remove(dir / "f.udl"), fs::create_directory(dir / "f.udl"); }, false},
      {"a link to a file", [&] { fs::remove(dir / "f.udl"), write("t.udl"), fs::create_symlink(dir / "t.udl", dir / "f.udl"); }, true},
      {"its target removed", [&] { fs::remove(dir / "t.udl"); }, false},
  };
  // Asked before the file exists, so a remembered "no" would make the first step fail.
  EXPECT_FALSE(platform::FolderHasFile(folder, "f.udl"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(platform::FolderHasFile(folder, "f.udl"), c.has);
    // The first question may look at the disk and remember; the second must give the same answer
    // from whatever was remembered.
    EXPECT_EQ(platform::FolderHasFile(folder, "f.udl"), c.has) << "asked again";
  }
  // The name leads out of the folder and back to the folder itself, which exists but is not a
  // file.
  EXPECT_FALSE(platform::FolderHasFile(folder, "../" + dir.filename().string()));
  fs::remove_all(dir);
}
