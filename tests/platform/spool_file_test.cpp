/*
 * Tests a byte store that appends at its end and reads by offset. Every test gets a fresh
 * temporary folder, so one can check that the folder lists no file while data is held. The cases
 * cover use, move and reset, then appends that fail, after which the earlier size and content must
 * stand.
 */
#include "platform/os/spool_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::SpoolFile;

std::string ReadAll(const SpoolFile& file) {
  std::string out(file.size(), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so this loops until size() bytes are in. After an
  // error or early end the string is cut to what arrived, so missing bytes don't show up as NULs.
  while (got < out.size()) {
    long long n = file.ReadAt(got, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

class SpoolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "spool_file_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SpoolFileTest, GivesBackWhatWasAppendedAndLeavesNoFileBehind) {
  SpoolFile file(dir_);
  EXPECT_EQ(file.fd(), -1);  // nothing is created before it is needed
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(file.Append("head:"));
  ASSERT_TRUE(file.Append(""));
  ASSERT_TRUE(file.Append(big));
  EXPECT_EQ(file.size(), 5 + big.size());
  EXPECT_EQ(ReadAll(file), "head:" + big);

  char part[4];
  // Offset 31 skips the 5 bytes of "head:" and one whole alphabet, so it lands on 'a' again.
  EXPECT_EQ(file.ReadAt(5 + 26, part, sizeof part), 4);
  EXPECT_EQ(std::string(part, 4), "abcd");
  EXPECT_EQ(file.ReadAt(file.size(), part, sizeof part), 0);
  EXPECT_EQ(file.ReadAt(file.size() - 2, part, sizeof part), 2);
  // The folder shows no file at any time.
  EXPECT_TRUE(fs::is_empty(dir_));

  SpoolFile moved = std::move(file);
  EXPECT_EQ(ReadAll(moved), "head:" + big);
  moved.Reset();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.fd(), -1);
  ASSERT_TRUE(moved.Append("again"));
  EXPECT_EQ(ReadAll(moved), "again");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SpoolFileTest, AFolderThatCannotHoldTheFileIsAnErrorThatNamesIt) {
  SpoolFile file(dir_ + "/missing");
  std::string error;
  EXPECT_FALSE(file.Append("bytes", &error));
  EXPECT_NE(error.find(dir_ + "/missing"), std::string::npos) << error;
  EXPECT_EQ(file.size(), 0u);
}

// A file that cannot grow (as on a full disk; here the process's file size
// limit) refuses the whole append and keeps what it held before.
TEST_F(SpoolFileTest, AnAppendThatDoesNotFitLeavesTheFileAsItWas) {
  struct sigaction ignore {}, old {};
  // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, it leaves
  // the write to fail with an error.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  // Only the soft limit is lowered, so the old value can be put back without privilege.
  small.rlim_cur = 10000;

  SpoolFile file(dir_);
  ASSERT_TRUE(file.Append(std::string(6000, 'x')));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  // The system may write the 4000 bytes that fit below 10000 before refusing the rest, and those
  // must not count. The next append ends at 7000 and must follow the x's directly.
  bool appended = file.Append(std::string(6000, 'y'), &error);  // would end at 12000
  bool small_one = file.Append(std::string(1000, 'z'));
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(appended);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(small_one);
  EXPECT_EQ(ReadAll(file), std::string(6000, 'x') + std::string(1000, 'z'));
}

}  // namespace
