// The command-line tools asked for their usage, and orvel-regsvr without a
// data folder to register into: each says what it needs (the environment
// variables it reads included) and ends with the status its usage states.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // -1: did not exit
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `args`, in this process's environment without
// ORVELWEB_HOME and with `env` added ("NAME=value").
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
            const std::vector<std::string>& env = {}) {
  std::vector<std::string> copies = {program};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copies = env;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ORVELWEB_HOME=", 14) != 0) envp.push_back(*e);
  }
  for (std::string& e : env_copies) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path out = scratch / "out.txt";
  const fs::path err = scratch / "err.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  ToolRun r;
  if (rc != 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

class ToolUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel-tool-usage.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Before, "--help" was an unknown option (status 2) of every tool.
TEST_F(ToolUsageTest, HelpPrintsTheUsageWithItsEnvironmentAndSucceeds) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> says;
  } cases[] = {
      {ORVEL_DB_BINARY, {"--help"}, {"usage:", "orvel-db create-demo --data DIR", "PGPASSWORD", "exit status"}},
      {ORVEL_DB_BINARY, {"create-demo", "--help"}, {"usage:", "orvel-db create-demo --data DIR"}},
      {ORVEL_DB_BINARY, {"-h"}, {"usage:"}},
      {ORVEL_REGSVR_BINARY, {"--help"}, {"usage: orvel-regsvr [-u] [--data DIR] LIBRARY", "ORVELWEB_HOME", "exit status"}},
      {ORVEL_REGSVR_BINARY, {"-h"}, {"usage: orvel-regsvr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.front());
    const ToolRun r = RunTool(c.program, c.args, root_);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Created nothing on the way.
  EXPECT_FALSE(fs::exists(root_ / "registry.txt"));
}

// Before, orvel-regsvr without --data said only "ORVELWEB_HOME is not set"
// (from the library, with status 1), and with a missing folder "cannot open
// .../registry.txt.lock".
TEST_F(ToolUsageTest, RegsvrNamesTheDataFolderItLacks) {
  const std::string library = ORVEL_COMPONENT_LIBRARY;
  const std::string missing = (root_ / "no-such-folder").string();
  std::ofstream(root_ / "plain-file") << "x";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string said;
  } cases[] = {
      {"no data folder at all", {library}, {}, 2, "no data folder: give --data DIR or set ORVELWEB_HOME"},
      {"an empty ORVELWEB_HOME", {library}, {"ORVELWEB_HOME="}, 2, "no data folder: give --data DIR or set ORVELWEB_HOME"},
      {"a missing --data folder", {"--data", missing, library}, {}, 1, "data folder " + missing + " does not exist"},
      {"a missing ORVELWEB_HOME folder", {library}, {"ORVELWEB_HOME=" + missing}, 1,
       "data folder " + missing + " does not exist"},
      {"a file for a folder", {"--data", (root_ / "plain-file").string(), library}, {}, 1,
       "data folder " + (root_ / "plain-file").string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun r = RunTool(ORVEL_REGSVR_BINARY, c.args, root_, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("orvel-regsvr: " + c.said), std::string::npos) << r.err;
    if (c.status == 2) EXPECT_NE(r.err.find("usage: orvel-regsvr"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));
  }
  // A folder that is there, named either way, takes the registration.
  fs::create_directories(root_ / "data");
  const ToolRun by_option = RunTool(ORVEL_REGSVR_BINARY, {"--data", (root_ / "data").string(), library}, root_);
  EXPECT_EQ(by_option.status, 0) << by_option.err;
  EXPECT_TRUE(fs::exists(root_ / "data" / "registry.txt"));
  const ToolRun by_home = RunTool(ORVEL_REGSVR_BINARY, {"-u", library}, root_, {"ORVELWEB_HOME=" + (root_ / "data").string()});
  EXPECT_EQ(by_home.status, 0) << by_home.err;
}

}  // namespace
