// orvel-host's command line: the options read by ParseHostArgs, and the
// built binary itself: a bad option is a usage error (exit status 2), and
// an access log whose reader goes away ("orvel-host | head -1") neither
// ends nor stops the host.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host_args.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::asp::HostCommandLine;

bool Parse(const std::vector<std::string>& args, HostCommandLine& line, std::string* error) {
  std::vector<const char*> argv = {"orvel-host"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return platform::asp::ParseHostArgs(static_cast<int>(argv.size()), argv.data(), line, error);
}

TEST(HostArgsTest, HelpIsReadAsAsked) {
  for (const char* help : {"--help", "-h"}) {
    HostCommandLine line;
    std::string error;
    ASSERT_TRUE(Parse({"--port", "1", help}, line, &error)) << error;
    EXPECT_TRUE(line.help);
  }
  HostCommandLine line;
  ASSERT_TRUE(Parse({"--port", "1"}, line, nullptr));
  EXPECT_FALSE(line.help);
}

TEST(HostArgsTest, OptionsInRangeAreRead) {
  HostCommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"--port", "65535", "--bind", "0.0.0.0", "--site", "s", "--data", "d", "--threads", "1",
                     "--io-threads", "0", "--max-connections", "1", "--max-connections-per-address", "0",
                     "--access-log", "a.log", "--grace-seconds", "0", "--keep-alive-seconds", "3600"},
                    line, &error))
      << error;
  const auto& o = line.options;
  EXPECT_EQ(o.port, 65535);
  EXPECT_EQ(o.bind_address, "0.0.0.0");
  EXPECT_EQ(o.site_folder, "s");
  EXPECT_EQ(line.data, "d");
  EXPECT_EQ(o.threads, 1);
  EXPECT_EQ(o.io_threads, 0);
  EXPECT_EQ(o.max_connections, 1);
  EXPECT_EQ(o.max_connections_per_address, 0);
  EXPECT_EQ(o.access_log, "a.log");
  EXPECT_EQ(o.stop_grace_seconds, 0);
  EXPECT_EQ(o.keep_alive_timeout_seconds, 3600);

  // Nothing given: the defaults stay; a free port is 0.
  HostCommandLine defaults;
  ASSERT_TRUE(Parse({}, defaults, &error));
  EXPECT_EQ(defaults.options.stop_grace_seconds, 10);
  EXPECT_EQ(defaults.options.keep_alive_timeout_seconds, 2);
  EXPECT_EQ(defaults.options.port, platform::asp::HostOptions{}.port);
  ASSERT_TRUE(Parse({"--port", "0", "--grace-seconds", "86400", "--threads", "4096"}, defaults, &error)) << error;
  EXPECT_EQ(defaults.options.port, 0);
  EXPECT_EQ(defaults.options.stop_grace_seconds, 86400);
}

TEST(HostArgsTest, ABadOptionIsRefusedNamingIt) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // in the error
  } cases[] = {
      {{"--port", "70000"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port", "abc"}, "--port"},
      {{"--port", "80x"}, "--port"},
      {{"--port", " 80"}, "--port"},
      {{"--port", "+80"}, "--port"},
      {{"--port", ""}, "--port"},
      {{"--port", "99999999999999999999"}, "--port"},
      {{"--port"}, "--port"},
      {{"--bind", "127.0.0.1", "--threads"}, "--threads"},
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "4097"}, "--threads"},
      {{"--io-threads", "-1"}, "--io-threads"},
      {{"--max-connections", "-1"}, "--max-connections"},
      {{"--max-connections", "0"}, "--max-connections"},
      {{"--max-connections", "2147483648"}, "--max-connections"},
      {{"--max-connections-per-address", "-5"}, "--max-connections-per-address"},
      {{"--grace-seconds", "-1"}, "--grace-seconds"},
      {{"--grace-seconds", "1.5"}, "--grace-seconds"},
      {{"--keep-alive-seconds", "0"}, "--keep-alive-seconds"},
      {{"--keep-alive-seconds", "3601"}, "--keep-alive-seconds"},
      {{"--access-log"}, "--access-log"},
      {{"--site", "s", "--verbose"}, "--verbose"},
      {{"--port=80"}, "--port=80"},
      {{"8080"}, "8080"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "'" + a + "' ";
    SCOPED_TRACE(trace);
    HostCommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(c.args, line, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

// The built binary, with its stdout and stderr.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its stdout
};

Child Spawn(const std::vector<std::string>& args, const fs::path& err_file) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(ORVEL_HOST_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, ORVEL_HOST_BINARY, &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// The child's exit status, or -1 when it has not ended within `limit`;
// 128 + the signal when a signal ended it.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The status of a GET on a new connection; 0 when there is no answer.
int GetStatus(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0;
}

class HostBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvel_host_bin_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "site");
    std::ofstream(root_ / "site" / "static.html") << "<html>plain</html>";
    // A registry that names no class yet: enough for the host to start.
    std::ofstream(platform::com::RegistryPathIn((root_ / "data").string()));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(HostBinaryTest, ABadOptionIsAUsageErrorWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--port", "70000"}, "--port"},
      {{"--port", "abc"}, "--port"},
      {{"--max-connections", "-1"}, "--max-connections"},
      {{"--data", (root_ / "data").string(), "--threads"}, "--threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Child child = Spawn(c.args, root_ / "stderr.txt");
    ASSERT_GT(child.pid, 0);
    const int status = WaitExit(child.pid, std::chrono::seconds(10));
    if (status < 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
    ::close(child.out);
    EXPECT_EQ(status, 2);
    const std::string err = ReadFile(root_ / "stderr.txt");
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find("usage: orvel-host"), std::string::npos) << err;
  }
}

// Before, "--help" was an unknown option (status 2), and a host given a
// site or data folder that was not there printed "Serving ...", answered
// every page 404 or 500 and ended with status 0.
TEST_F(HostBinaryTest, HelpPrintsTheUsageAndMissingFoldersEndTheHostAtStart) {
  {
    Child child = Spawn({"--help"}, root_ / "stderr.txt");
    ASSERT_GT(child.pid, 0);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(child.out);
    const int status = WaitExit(child.pid, std::chrono::seconds(10));
    if (status < 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("usage: orvel-host"), std::string::npos) << out;
    EXPECT_NE(out.find("ORVELWEB_HOME"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(root_ / "stderr.txt"), "");
  }
  fs::create_directories(root_ / "bare");  // a data folder without a registry
  const std::string data = (root_ / "data").string();
  const std::string site = (root_ / "site").string();
  const std::string file = (root_ / "site" / "static.html").string();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--data", "/nonexistent/orvel", "--site", site}, "data folder /nonexistent/orvel does not exist"},
      {{"--data", data, "--site", "/nonexistent/site"}, "site folder /nonexistent/site does not exist"},
      {{"--data", data, "--site", file}, "site folder " + file + " is not a folder"},
      {{"--data", file, "--site", site}, "data folder " + file + " is not a folder"},
      {{"--data", (root_ / "bare").string(), "--site", site}, "registry " + (root_ / "bare").string() + "/registry.txt does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child = Spawn(args, root_ / "stderr.txt");
    ASSERT_GT(child.pid, 0);
    const int status = WaitExit(child.pid, std::chrono::seconds(10));
    if (status < 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(child.out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.find("Serving"), std::string::npos) << out;
    const std::string err = ReadFile(root_ / "stderr.txt");
    EXPECT_NE(err.find("orvel-host: " + c.said), std::string::npos) << err;
  }
}

// Before, the host died of SIGPIPE (status 141) at its first access log
// line after the reader of its stdout had gone.
TEST_F(HostBinaryTest, TheHostOutlivesTheReaderOfItsAccessLog) {
  Child child = Spawn({"--port", "0", "--data", (root_ / "data").string(), "--site", (root_ / "site").string(),
                       "--threads", "1", "--io-threads", "1"},
                      root_ / "stderr.txt");
  ASSERT_GT(child.pid, 0);
  // "head -1": read the first line, then go away.
  std::string first;
  char c;
  while (first.find('\n') == std::string::npos && ::read(child.out, &c, 1) == 1) first += c;
  ::close(child.out);
  const size_t colon = first.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
  ASSERT_GT(port, 0) << first << ReadFile(root_ / "stderr.txt");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetStatus(port, "/static.html"), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the log's write-out
  }
  // The host has tried to write the log into the pipe nobody reads once it
  // says so; it lives on after that.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(root_ / "stderr.txt").find("cannot write the access log") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(WaitExit(child.pid, std::chrono::milliseconds(0)), -1) << "the host has ended";
  ::kill(child.pid, SIGTERM);
  const int status = WaitExit(child.pid, std::chrono::seconds(10));
  if (status < 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
  EXPECT_EQ(status, 0);
  const std::string err = ReadFile(root_ / "stderr.txt");
  size_t reports = 0;
  for (size_t at = err.find("cannot write the access log"); at != std::string::npos;
       at = err.find("cannot write the access log", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << err;
  EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
}

// Before, the host ended with status 0 also when its stop's grace had
// passed with pages still running, whose visitors got no answer.
TEST_F(HostBinaryTest, TheExitStatusSaysWhetherTheStopLeftPagesRunning) {
  const fs::path data = root_ / "data";
  void* lib = ::dlopen(ORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  using RegisterFn = platform::com::HRESULT (*)(const char*, const char*);
  auto reg = reinterpret_cast<RegisterFn>(::dlsym(lib, "OrvelHostTestRegister"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(platform::com::RegistryPathIn(data.string()).c_str(), fs::canonical(ORVEL_TEST_COMPONENTS).c_str()),
            platform::com::S_OK);
  std::ofstream(root_ / "site" / "wait.asp") << "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Wait %>";
  struct Case {
    const char* what;
    int page_ms;  // the page running as SIGTERM comes
    int status;
    int answer;   // the page's answer; 0: none
  } cases[] = {
      // Grace 2 s: room for a busy machine on either side of it.
      {"the page ends within the grace", 800, 0, 200},
      {"the page outlasts the grace", 5000, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path begun = root_ / "begun";
    fs::remove(begun);
    Child child = Spawn({"--port", "0", "--data", data.string(), "--site", (root_ / "site").string(), "--threads", "1",
                         "--grace-seconds", "2", "--access-log", (root_ / "access.log").string()},
                        root_ / "stderr.txt");
    ASSERT_GT(child.pid, 0);
    std::string first;
    char ch;
    while (first.find('\n') == std::string::npos && ::read(child.out, &ch, 1) == 1) first += ch;
    const size_t colon = first.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
    ASSERT_GT(port, 0) << first << ReadFile(root_ / "stderr.txt");
    int answer = -1;
    std::thread visitor([&] {
      answer = GetStatus(port, "/wait.asp?ms=" + std::to_string(c.page_ms) + "&begun=" + begun.string());
    });
    // The signal comes while the page runs, however late it began.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(begun) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(begun)) << "the page never began";
    ::kill(child.pid, SIGTERM);
    const int status = WaitExit(child.pid, std::chrono::seconds(10));
    if (status < 0) ::kill(child.pid, SIGKILL), ::waitpid(child.pid, nullptr, 0);
    visitor.join();
    ::close(child.out);
    EXPECT_EQ(status, c.status) << ReadFile(root_ / "stderr.txt");
    EXPECT_EQ(answer, c.answer);
  }
}

// The sockets the process holds: entries of /proc/<pid>/fd that are
// sockets (the listener, and any it was handed at its start, too).
int HostSockets(pid_t pid) {
  int sockets = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec).string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

// The lowest descriptor number the process does not hold: the one its
// next descriptor gets.
int LowestFreeDescriptor(pid_t pid) {
  std::vector<bool> held;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto n = static_cast<size_t>(std::atoi(entry.path().filename().c_str()));
    if (held.size() <= n) held.resize(n + 1);
    held[n] = true;
  }
  int n = 0;
  while (static_cast<size_t>(n) < held.size() && held[static_cast<size_t>(n)]) ++n;
  return n;
}

int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval deadline{30, 0};  // a failsafe
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A host out of descriptors. Before, it wrote "accept: Too many open
// files" on every try, twenty lines a second for as long as the
// descriptors were held; a site file it could not open was answered 404,
// as if it were not there; and a listing of the site folder that failed
// left the folder empty in its eyes, every page 404, until the folder
// changed again. Now a run of failed accepts is said once, and once more
// when an accept works again; a file that is there but cannot be read is
// answered 500 with an error line; and the listing is kept until the
// folder can be read again.
TEST_F(HostBinaryTest, AHostOutOfDescriptorsSaysSoOnceAndTellsNoFileMissing) {
  std::ofstream(root_ / "site" / "other.html") << "<html>other</html>";
  Child child = Spawn({"--port", "0", "--data", (root_ / "data").string(), "--site", (root_ / "site").string(),
                       "--threads", "1", "--io-threads", "1", "--access-log", (root_ / "access.log").string()},
                      root_ / "stderr.txt");
  ASSERT_GT(child.pid, 0);
  std::string first;
  char ch;
  while (first.find('\n') == std::string::npos && ::read(child.out, &ch, 1) == 1) first += ch;
  ::close(child.out);
  const size_t colon = first.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
  ASSERT_GT(port, 0) << first << ReadFile(root_ / "stderr.txt");
  struct Ender {
    pid_t pid;
    ~Ender() {
      if (WaitExit(pid, std::chrono::milliseconds(0)) < 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  } ender{child.pid};
  // Served once (so its loop holds all it needs), and that connection gone.
  const int no_client = HostSockets(child.pid);
  ASSERT_EQ(GetStatus(port, "/static.html"), 200);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (HostSockets(child.pid) > no_client && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(HostSockets(child.pid), no_client);
  // Room for one more descriptor: a silent connection takes it, and the
  // accept after it fails.
  rlimit before{};
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, nullptr, &before), 0) << std::strerror(errno);
  const auto one_more = static_cast<rlim_t>(LowestFreeDescriptor(child.pid) + 1);
  const rlimit low{one_more, before.rlim_max};
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  std::vector<int> silent;
  int waiting = -1;
  while (waiting < 0 && silent.size() < 64 && std::chrono::steady_clock::now() < until) {
    const int held = HostSockets(child.pid);
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    while (HostSockets(child.pid) == held && ReadFile(root_ / "stderr.txt").find("accept:") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (HostSockets(child.pid) > held) {
      silent.push_back(fd);
    } else {
      waiting = fd;
    }
  }
  ASSERT_GE(waiting, 0) << ReadFile(root_ / "stderr.txt");
  ASSERT_FALSE(silent.empty());
  // The folder changes meanwhile, so the host lists it again.
  std::ofstream(root_ / "site" / "new.html") << "<html>new</html>";
  // The waiting client's request is read once the host has closed the
  // silent ones (their first request is overdue) and accepted it, with the
  // last free descriptor: none is left to open the file.
  const std::string request = "GET /other.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(waiting, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(waiting, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(waiting);
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
  // Descriptors again: the folder as it is now.
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &before, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(GetStatus(port, "/static.html"), 200);
  EXPECT_EQ(GetStatus(port, "/new.html"), 200);
  EXPECT_EQ(GetStatus(port, "/other.html"), 200);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(10)), 0);
  // Two runs of failed accepts, each said once: until the silent
  // connection closed, and from the accept of the waiting one (an accept
  // takes its descriptor before it looks for a connection, so it fails
  // while none is free, client or not) until the limit was raised.
  const std::string err = ReadFile(root_ / "stderr.txt");
  EXPECT_EQ(CountOf(err, "orvel-host: accept: Too many open files; trying again every 50 ms"), 2u) << err;
  EXPECT_EQ(CountOf(err, "orvel-host: accept: accepting again after "), 2u) << err;
  EXPECT_EQ(CountOf(err, "orvel-host: /other.html: cannot read the file: Too many open files"), 1u) << err;
}

}  // namespace
