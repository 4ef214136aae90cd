#include "platform/os/folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::ListFolderFiles;
using platform::MatchesFilePattern;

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
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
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
  const std::vector<std::string> want{"A.udl", "b.UDL", "C.Udl", "link.udl"};
  EXPECT_EQ(ListFolderFiles(dir_.string(), "*.UDL"), want);
}

TEST_F(FolderTest, EmptyListForNoMatchOrMissingFolder) {
  Touch("readme.txt");
  EXPECT_TRUE(ListFolderFiles(dir_.string(), "*.UDL").empty());
  EXPECT_TRUE(ListFolderFiles((dir_ / "nope").string(), "*.UDL").empty());
}

}  // namespace
