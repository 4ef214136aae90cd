// A host stopped cleanly (SIGTERM, every page answered, exit status 0)
// closes its database connections: the last connection to a SQLite
// database checkpoints it and removes its -wal and -shm files, so that a
// folder made read-only afterwards holds a database that is whole in its
// one file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/connection_pool.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvel_test::Browser;
using orvel_test::DbEngine;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

void SeedIssue(TestDataFolder& folder) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.maturities.emplace_back(TDateRec{2006, 1, 1}, 100000.0, 0.04);
  pages_test::StoreIssue(folder, issue, {"STOP", 2005, "A"});
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child's exit status, or -1 when it has not ended within `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Before: the host's connections were never closed, so every stop left the
// -wal and -shm files behind.
TEST(CleanStopHttpTest, AHostStoppedCleanlyLeavesNoWalOrShmFile) {
  // The in-process site only registers the component library in the
  // folder; the host below is the built binary.
  ServedSite site(DbEngine::kSQLite, SeedIssue, "", "TestDb", 1);
  ASSERT_TRUE(site.bound());
  const std::string folder = site.folder().path();
  const std::string db = folder + "/TestDb.sqlite";
  site.folder().conn().Close();
  platform::ado::ConnectionPool::Shared().Clear();
  ASSERT_FALSE(fs::exists(db + "-wal"));

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string err_file = folder + "/host-stderr.txt";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {ORVEL_HOST_BINARY, "--port", "0",       "--data", folder, "--site",
                                   ORVEL_SITE_FOLDER, "--threads", "2", "--access-log", folder + "/access.log"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, ORVEL_HOST_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string first;
  char ch;
  while (first.find('\n') == std::string::npos && ::read(out[0], &ch, 1) == 1) first += ch;
  ::close(out[0]);
  const size_t colon = first.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
  if (port <= 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << first << ReadFile(err_file);
  }

  Browser visitor(port, {{"DBAlias", "TestDb"}});
  for (const char* page :
       {"/BondStats.asp?AIssuerCd=STOP&SDatedYr=2005&ABondId=A", "/Production.asp?AIssuerCd=STOP&SDatedYr=2005&ABondId=A"}) {
    const HttpAnswer a = visitor.Get(page);
    EXPECT_EQ(a.status, 200) << page << a.body;
  }
  // The host holds the database open.
  EXPECT_TRUE(fs::exists(db + "-wal"));

  ::kill(pid, SIGTERM);
  const int status = WaitExit(pid, std::chrono::seconds(30));
  if (status < 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(status, 0) << ReadFile(err_file);
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_FALSE(fs::exists(db + "-shm"));
}

}  // namespace
