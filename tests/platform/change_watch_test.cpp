#include "platform/os/change_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::ChangeWatch;

class ChangeWatchTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel_watch_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | mode) << text;
    return p.string();
  }

  fs::path dir_;
  ChangeWatch watch_;
};

// Each change that can make a cached copy of a file stale, made through any
// name, shows in a mark taken before it; nothing else does.
TEST_F(ChangeWatchTest, EveryChangeToAFileShowsInItsMark) {
  struct Case {
    const char* what;
    std::function<void(ChangeWatchTest&, const std::string&)> change;
  };
  const Case cases[] = {
      {"rewritten with the same size", [](ChangeWatchTest& t, const std::string&) { t.Write("f.txt", "bbbb"); }},
      {"appended to", [](ChangeWatchTest& t, const std::string&) { t.Write("f.txt", "x", std::ios::app); }},
      {"truncated", [](ChangeWatchTest&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1), 0); }},
      {"replaced by a rename",
       [](ChangeWatchTest& t, const std::string& p) { fs::rename(t.Write("new.txt", "cccc"), p); }},
      {"removed", [](ChangeWatchTest&, const std::string& p) { fs::remove(p); }},
      {"renamed away", [](ChangeWatchTest& t, const std::string& p) { fs::rename(p, t.dir_ / "gone.txt"); }},
      {"made read-only", [](ChangeWatchTest&, const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); }},
      {"written through another link",
       [](ChangeWatchTest& t, const std::string& p) {
         fs::create_hard_link(p, t.dir_ / "sub" / "link.txt");
         std::ofstream(t.dir_ / "sub" / "link.txt", std::ios::binary | std::ios::trunc) << "dddd";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "sub" / "link.txt");
    const std::string path = Write("f.txt", "aaaa");
    const ChangeWatch::Mark mark = watch_.Take(path);
    EXPECT_TRUE(watch_.Unchanged(mark)) << "nothing happened yet";
    // Neighbours and readers are no changes of the file.
    Write("other.txt", "zz");
    std::ifstream(path).get();
    EXPECT_TRUE(watch_.Unchanged(mark));
    c.change(*this, path);
    EXPECT_EQ(watch_.Check(mark), ChangeWatch::Seen::kChanged);
    EXPECT_FALSE(watch_.Unchanged(mark)) << "a change stays seen";
    if (fs::exists(path)) {
      EXPECT_TRUE(watch_.Unchanged(watch_.Take(path))) << "a new mark starts from the file as it is";
    }
  }
}

// A folder changes when its names change, not when its files are written.
TEST_F(ChangeWatchTest, AFoldersMarkFollowsItsNames) {
  const std::string folder = (dir_ / "sub").string();
  Write("sub/a.txt", "a");
  struct Case {
    const char* what;
    std::function<void()> change;
    bool changes;
  };
  const Case cases[] = {
      {"a file in it written", [&] { Write("sub/a.txt", "longer text"); }, false},
      {"a file added", [&] { Write("sub/b.txt", "b"); }, true},
      {"a file renamed", [&] { fs::rename(dir_ / "sub" / "b.txt", dir_ / "sub" / "c.txt"); }, true},
      {"a file removed", [&] { fs::remove(dir_ / "sub" / "c.txt"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChangeWatch::Mark mark = watch_.Take(folder);
    ASSERT_TRUE(watch_.Unchanged(mark));
    c.change();
    EXPECT_EQ(watch_.Unchanged(mark), !c.changes);
  }
}

// What a watch cannot follow is never taken as unchanged: the caller stats.
TEST_F(ChangeWatchTest, LinksAndMissingPathsAreNeverUnchanged) {
  const std::string target = Write("t.txt", "t");
  fs::create_symlink(target, dir_ / "link.txt");
  EXPECT_EQ(watch_.Check(watch_.Take((dir_ / "link.txt").string())), ChangeWatch::Seen::kUnknown);
  EXPECT_EQ(watch_.Check(watch_.Take((dir_ / "missing.txt").string())), ChangeWatch::Seen::kUnknown);
  EXPECT_EQ(watch_.Check(ChangeWatch::Mark{}), ChangeWatch::Seen::kUnknown);
}

// Checks on many threads at once, some reading the queue while others find
// it empty: a change that returned before a check began is never missed.
// The writer counts each rewrite once it has returned; a reader that took
// its mark when the count was v and now sees v + 2 knows that rewrite v + 2
// began after its mark and ended before its check.
TEST_F(ChangeWatchTest, ConcurrentChecksNeverMissAChangeMadeBeforeThem) {
  const std::string path = Write("f.txt", "0");
  std::atomic<int> rewrites{0};
  std::atomic<bool> done{false};
  std::atomic<int> missed{0};
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const ChangeWatch::Mark mark = watch_.Take(path);
        const int at_mark = rewrites.load();
        while (!done.load()) {
          const int now = rewrites.load();
          const ChangeWatch::Seen s = watch_.Check(mark);
          if (now >= at_mark + 2) {
            if (s == ChangeWatch::Seen::kUnchanged) ++missed;
            ++seen;
            break;
          }
        }
      }
    });
  }
  for (int i = 1; i <= 400; ++i) {
    Write("f.txt", std::to_string(i));
    rewrites.store(i);
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
