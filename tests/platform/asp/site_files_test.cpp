// The site folder's files kept in memory: a page file is read and parsed
// once and then kept while it does not change, whatever its modification
// time says, and read again once it changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/asp/site_files.h"

namespace {

namespace fs = std::filesystem;
using platform::asp::SiteFile;
using platform::asp::SiteFiles;
using platform::asp::SiteListing;

// A host page that calls page method `method` of a component.
std::string PageText(const std::string& method) {
  return "<%@ LANGUAGE=\"VBSCRIPT\" %>\n<% Set obj = Server.CreateObject(\"Test.Page\") %>\n<% obj." + method +
         " %>\n";
}

class SiteFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel-site.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Sets the modification time of `path` to now plus `offset`.
  static void SetTime(const std::string& path, std::chrono::seconds offset) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += offset.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::string folder_;
};

// Far enough from the clock either way, the copy read first is kept and
// its page parsed once, until the file is written again.
TEST_F(SiteFilesTest, PageIsParsedOnceWhateverSideOfTheClockItsTimeLies) {
  const struct {
    const char* name;
    std::chrono::seconds offset;
  } kTimes[] = {{"an hour ago", std::chrono::hours(-1)},
                {"an hour ahead", std::chrono::hours(1)},
                {"a year ahead", std::chrono::hours(24 * 365)}};
  for (const auto& t : kTimes) {
    SCOPED_TRACE(t.name);
    SiteFiles site(folder_);
    Write("page.asp", PageText("One"));
    SetTime(Path("page.asp"), t.offset);
    const std::shared_ptr<const SiteFile> first = site.Load("page.asp");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->is_page);
    EXPECT_TRUE(first->parsed) << first->parse_error;
    EXPECT_EQ(site.Load("page.asp"), first);
    EXPECT_EQ(site.LoadIfCurrent("page.asp"), first);

    // Rewritten (and dated as before): read again.
    Write("page.asp", PageText("TwoLonger"));
    SetTime(Path("page.asp"), t.offset);
    const std::shared_ptr<const SiteFile> second = site.Load("page.asp");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->source.find("TwoLonger"), std::string::npos);
    EXPECT_TRUE(second->parsed) << second->parse_error;
    EXPECT_EQ(site.Load("page.asp"), second);
  }
}

// The folder's listing, dated ahead of the clock, is listed once and kept;
// a file added shows in the next listing.
TEST_F(SiteFilesTest, ListingDatedAheadIsKeptUntilTheFolderChanges) {
  Write("a.asp", "a");
  SetTime(folder_, std::chrono::hours(1));
  SiteFiles site(folder_);
  const std::shared_ptr<const SiteListing> first = site.List();
  EXPECT_EQ(first->Find("A.ASP"), "a.asp");
  EXPECT_EQ(site.List(), first);

  Write("b.asp", "b");
  SetTime(folder_, std::chrono::hours(1));
  const std::shared_ptr<const SiteListing> second = site.List();
  EXPECT_EQ(second->Find("b.asp"), "b.asp");
}

}  // namespace
