// The host as a network server: clients that hold connections without
// finishing a request, the connection caps, the limits answered with 4xx,
// keep-alive, a graceful stop, site pages changed on disk, the access log
// and the documents folder. Each test runs its own host with short
// deadlines and the small test component library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host.h"
#include "platform/asp/log_output.h"
#include "platform/asp/page_runner.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/support/raw_http.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_components_site.h"

namespace {

namespace fs = std::filesystem;

// A client socket to the host from the loopback address `from`, with a
// receive deadline and, when `receive_buffer` is not 0, a receive buffer of
// that size; -1 when it cannot connect. The deadline only ends a test that
// would hang: a busy machine may take seconds over an answer.
constexpr int kReceiveMs = 30000;
int Connect(int port, const char* from = "127.0.0.1", int receive_ms = kReceiveMs, int receive_buffer = 0) {
  return orvel_test::raw_http::ConnectLoopback(
      port, {.from = from, .receive_ms = receive_ms, .receive_buffer = receive_buffer});
}

using orvel_test::raw_http::Answer;
using orvel_test::raw_http::SendAll;
using orvel_test::raw_http::Within;

// What the host sent until it closed the connection; `closed` false when
// the receive deadline passed first.
std::string ReadToClose(int fd, bool* closed = nullptr) {
  using orvel_test::raw_http::Ending;
  Ending ending;
  std::string text = orvel_test::raw_http::ReadToClose(fd, &ending);
  if (closed) *closed = ending == Ending::kClosed || ending == Ending::kReset;
  return text;
}

// One answer read off a kept-alive connection (its body by Content-Length).
Answer ReadAnswer(int fd, std::string& pending) {
  Answer a;
  char buf[8192];
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    pending.append(buf, static_cast<size_t>(n));
  }
  a.head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  a.status = std::atoi(a.head.substr(a.head.find(' ') + 1).c_str());
  std::smatch m;
  size_t length = 0;
  if (std::regex_search(a.head, m, std::regex("Content-Length: (\\d+)", std::regex::icase))) length = std::stoul(m[1]);
  while (pending.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return Answer{};
    pending.append(buf, static_cast<size_t>(n));
  }
  a.body = pending.substr(0, length);
  pending.erase(0, length);
  return a;
}

// `text` without the "100 Continue" a host may send first to an HTTP/1.1
// client that shut down its sending side while its request waited its
// turn (to find out whether it still reads; see Connection::ClientGone).
std::string WithoutInterim(std::string text) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  if (text.rfind(interim, 0) == 0) text.erase(0, interim.size());
  return text;
}

Answer Parse(const std::string& text) { return orvel_test::raw_http::ParseAnswer(text); }

// A whole exchange on a new connection that the request asks to close.
Answer Exchange(int port, const std::string& request, const char* from = "127.0.0.1", int receive_ms = kReceiveMs) {
  int fd = Connect(port, from, receive_ms);
  if (fd < 0) return {};
  SendAll(fd, request);
  Answer a = Parse(ReadToClose(fd));
  ::close(fd);
  return a;
}

Answer Get(int port, const std::string& target, const char* from = "127.0.0.1", int receive_ms = kReceiveMs) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", from, receive_ms);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A file the wait page's runs wait for when they name it (query value
// "until", at most 30 s): the test holds those runs going on until it
// opens the gate, so that what it asks meanwhile is asked while they run,
// however slow the machine. Opened at the latest when it goes (declared
// after the host, it goes first).
class RunGate {
 public:
  explicit RunGate(fs::path file) : file_(std::move(file)) { fs::remove(file_); }
  ~RunGate() { Open(); }
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;
  std::string query() const { return "until=" + file_.string(); }
  void Open() { std::ofstream(file_) << "go"; }

 private:
  fs::path file_;
};

const char* const kEchoPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Show %>";
const char* const kWaitPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Wait %>";
// Also tells which thread ran it: "orvel-loop" or "orvel-worker".
const char* const kWaitWherePage =
    "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Wait %><% e.Where %>";
const char* const kEchoWherePage =
    "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Show %><% e.Where %>";

// A host of its own over a private site, documents and registry folder,
// serving on a thread of its own until destroyed.
class ServingHost {
 public:
  explicit ServingHost(const std::function<void(platform::asp::HostOptions&)>& tune = {}) {
    static std::atomic<int> serial{0};
    root_ = fs::temp_directory_path() /
            ("orvel_serving_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "docs");
    fs::create_directories(root_ / "site");
    const std::string registry = platform::com::RegistryPathIn((root_ / "data").string());
    void* lib = ::dlopen(ORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << ::dlerror();
    using RegisterFn = platform::com::HRESULT (*)(const char*, const char*);
    auto reg = reinterpret_cast<RegisterFn>(::dlsym(lib, "OrvelHostTestRegister"));
    waits_begun_ = reinterpret_cast<int (*)()>(::dlsym(lib, "OrvelHostTestWaitsBegun"));
    EXPECT_EQ(reg(registry.c_str(), fs::canonical(ORVEL_TEST_COMPONENTS).c_str()), platform::com::S_OK);
    WritePage("echo.asp", kEchoPage);
    WritePage("wait.asp", kWaitPage);

    options_.port = 0;
    options_.site_folder = (root_ / "site").string();
    options_.docs_folder = (root_ / "data" / "docs").string();
    options_.registry_path = registry;
    options_.threads = 2;
    options_.read_timeout_seconds = 2;
    options_.keep_alive_timeout_seconds = 1;
    if (tune) tune(options_);
    host_ = std::make_unique<platform::asp::HttpHost>(options_);
    std::string error;
    bound_ = host_->Bind(&error);
    EXPECT_TRUE(bound_) << error;
    if (bound_) server_ = std::thread([this] { run_result_ = host_->Run(); });
  }
  ~ServingHost() {
    Stop();
    fs::remove_all(root_);
  }

  void Stop() {
    if (host_) host_->Stop();
    if (server_.joinable()) server_.join();
  }
  bool run_result() const { return run_result_; }
  // Runs of the wait page begun so far in this process (the host loads the
  // same library): a test that stops the host while a page runs first sees
  // this grow, not a time pass.
  int waits_begun() const { return waits_begun_(); }
  bool WaitBegunAfter(int before) const {
    return Within(std::chrono::seconds(30), [&] { return waits_begun() > before; });
  }
  bool left_running() const { return host_->pages_left_running(); }
  // Whether the page scheduler comes to show what `shows` asks for (a run
  // going on, a request waiting its turn); looked at until a deadline that
  // only ends a test that would hang.
  bool PagesShow(const std::function<bool(const platform::asp::HttpHost::PageCounts&)>& shows) const {
    return Within(std::chrono::seconds(30), [&] { return shows(host_->page_counts()); });
  }
  int port() const { return host_->port(); }
  const fs::path& root() const { return root_; }
  void WritePage(const std::string& name, const std::string& text) {
    std::ofstream(root_ / "site" / name, std::ios::binary | std::ios::trunc) << text;
  }
  // Site files written just now are read again on each request until their
  // time is safely past (and pages so read always run on a worker); this
  // makes them an hour old.
  void AgeSite() {
    for (const auto& f : fs::directory_iterator(root_ / "site")) {
      fs::last_write_time(f.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

 private:
  fs::path root_;
  platform::asp::HostOptions options_;
  std::unique_ptr<platform::asp::HttpHost> host_;
  std::thread server_;
  bool bound_ = false;
  bool run_result_ = false;
  int (*waits_begun_)() = nullptr;
};

TEST(HostServingTest, IdleAndDribblingClientsDoNotHoldUpOtherRequests) {
  // Before: every open connection held one of the workers until its read
  // deadline, so two silent clients stopped a two-worker host for seconds.
  ServingHost host([](platform::asp::HostOptions& o) { o.read_timeout_seconds = 6; });
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(Connect(host.port()));
  // Whether the host still holds every silent and dribbling connection:
  // none has been closed (nothing to read, and no end).
  std::vector<int> dribbling;
  auto all_held = [&] {
    for (const auto* group : {&silent, &dribbling}) {
      for (int fd : *group) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      }
    }
    return true;
  };
  std::vector<int> kept;  // one answered request each, then idle
  for (int i = 0; i < 4; ++i) {
    int fd = Connect(host.port());
    SendAll(fd, "GET /echo.asp?a=k HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    EXPECT_EQ(ReadAnswer(fd, pending).status, 200);
    kept.push_back(fd);
  }
  for (int i = 0; i < 6; ++i) {
    dribbling.push_back(Connect(host.port()));
    SendAll(dribbling.back(), "GET /echo.asp?a=slow HTTP/1.1\r\nHost: x\r\n");
  }
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    for (int t = 0; t < 100 && !done; ++t) {
      for (int fd : dribbling) SendAll(fd, "X");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Requests are answered while they are all held: before the host's
  // read deadline has closed any of them (that is what held the workers
  // before), however slowly a busy machine runs them.
  for (int i = 0; i < 5; ++i) {
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /echo.asp?a=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    Answer a = Parse(ReadToClose(fd, &closed));
    ::close(fd);
    EXPECT_TRUE(closed) << "request " << i << " not answered";
    EXPECT_TRUE(all_held()) << "request " << i << " was answered only once the held connections were closed";
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("query a=[" + std::to_string(i) + "]\n"), std::string::npos) << a.body;
  }
  // The dribbler stops before the sockets it sends on are closed below
  // (its last bytes cannot extend the head's deadline anyway).
  done = true;
  dribbler.join();

  // The deadlines then close them all: silent and dribbling clients after
  // the read deadline, kept-alive ones after the keep-alive deadline.
  for (const auto* group : {&silent, &kept, &dribbling}) {
    for (int fd : *group) {
      bool closed = false;
      std::string text = ReadToClose(fd, &closed);
      EXPECT_TRUE(closed) << "a held connection outlived its deadline";
      EXPECT_TRUE(text.empty()) << text;
      ::close(fd);
    }
  }
}

// Short pages run on the loop that read them; a page that is long, not
// yet known, or posted goes to a worker, so that the loop's other
// connections never wait behind it. One loop: anything run on it would
// hold up the echo below for the whole wait.
// Runs `target` until the loop runs it (its recent run time comes down
// to a short page's); false if it never does.
bool RunsOnTheLoopInTheEnd(int port, const std::string& target) {
  for (int i = 0; i < 400; ++i) {
    const std::string body = Get(port, target).body;
    if (body.size() >= 10 && body.compare(body.size() - 10, 10, "orvel-loop") == 0) return true;
  }
  return false;
}

TEST(HostServingTest, LongFirstAndPostedPagesDoNotHoldUpTheLoop) {
  // Short pages: up to 100 ms (a test build may be slow); these wait 1.5 s.
  ServingHost host([](platform::asp::HostOptions& o) {
    o.io_threads = 1;
    o.loop_page_micros = 100000;
  });
  host.WritePage("wait.asp", kWaitWherePage);
  host.WritePage("slow.asp", kWaitWherePage);
  host.AgeSite();
  // wait.asp becomes a known short page, run by the loop.
  ASSERT_TRUE(RunsOnTheLoopInTheEnd(host.port(), "/wait.asp?ms=0"));
  ASSERT_EQ(Get(host.port(), "/echo.asp").status, 200);

  struct Case {
    const char* what;
    std::string method;
    std::string target;
  };
  const std::string close = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  // Each is held by the test until the echo is answered (or its client
  // gives up, well before the hold ends by itself), then runs a further
  // 300 ms: long by any measure.
  const Case cases[] = {
      {"first run of a page", "GET", "/slow.asp?ms=300"},
      {"a page that lately ran long", "GET", "/slow.asp?ms=300"},
      {"a posted short page", "POST", "/wait.asp?ms=300"},
  };
  int gates = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunGate gate(host.root() / ("gate" + std::to_string(gates++)));
    const std::string request = c.method + " " + c.target + "&" + gate.query() + close +
                                (c.method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
    Answer slow;
    std::atomic<bool> answered{false};
    const int before = host.waits_begun();
    std::thread client([&] {
      slow = Exchange(host.port(), request);
      answered = true;
    });
    ASSERT_TRUE(host.WaitBegunAfter(before)) << "the page never ran";
    // Asked while the page runs; a loop that ran it would answer only once
    // it is let go.
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=1", "127.0.0.1", 20000).status, 200);
    EXPECT_FALSE(answered.load()) << "the page was let go before the echo was answered";
    gate.Open();
    client.join();
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "waitedorvel-worker");
  }
  // A long POST of a page says nothing of its GET, which stays on the loop.
  EXPECT_EQ(Get(host.port(), "/wait.asp?ms=0").body, "waitedorvel-loop");
}

// A short page that, once, waits long on one loop (as on a database that
// stopped answering) is not run by the other loops meanwhile: they would
// all wait with it. Two loops; connections go to them in turn.
TEST(HostServingTest, APageWaitingOnALoopIsNotTakenUpByTheOtherLoops) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.io_threads = 2;
    o.loop_page_micros = 50000;  // a test build may be slow; the waits are longer
  });
  host.WritePage("wait.asp", kWaitWherePage);
  host.AgeSite();
  ASSERT_TRUE(RunsOnTheLoopInTheEnd(host.port(), "/wait.asp?ms=0"));
  // Both runs are held by the test until the echo is answered.
  RunGate gate(host.root() / "gate");
  const std::string slow = "GET /wait.asp?" + gate.query() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  Answer first, second;
  std::atomic<int> answered{0};
  const int before = host.waits_begun();
  std::thread a([&] {  // runs on its loop
    first = Exchange(host.port(), slow);
    ++answered;
  });
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the first page never ran";
  // The first run has lasted past the short mark (50 ms) before the
  // second is asked: it runs on its loop still, held by the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread b([&] {  // the other loop
    second = Exchange(host.port(), slow);
    ++answered;
  });
  ASSERT_TRUE(host.WaitBegunAfter(before + 1)) << "the second page never ran";
  const int held = Connect(host.port());  // the first loop again
  EXPECT_EQ(Get(host.port(), "/echo.asp?a=1", "127.0.0.1", 20000).status, 200);  // the other loop again
  EXPECT_EQ(answered.load(), 0) << "the pages were let go before the echo was answered";
  gate.Open();
  a.join();
  b.join();
  ::close(held);
  EXPECT_EQ(first.body, "waitedorvel-loop");
  EXPECT_EQ(second.body, "waitedorvel-worker");
}

// With one loop only: a short page that waits on it (as on a locked
// table) holds up none of the loop's other connections, whose requests
// another thread takes up meanwhile.
TEST(HostServingTest, APageWaitingOnTheOnlyLoopHoldsUpNoOtherConnection) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.io_threads = 1;
    o.loop_page_micros = 50000;  // a test build may be slow; the wait is longer
  });
  host.WritePage("wait.asp", kWaitWherePage);
  host.WritePage("plain.html", "<p>plain</p>");
  host.AgeSite();
  ASSERT_TRUE(RunsOnTheLoopInTheEnd(host.port(), "/wait.asp?ms=0"));
  // The page waits on the loop until the test lets it go, once the other
  // requests are answered.
  RunGate gate(host.root() / "gate");
  Answer slow;
  std::atomic<bool> answered{false};
  const int before = host.waits_begun();
  std::thread client([&] {
    slow = Get(host.port(), "/wait.asp?" + gate.query());
    answered = true;
  });
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the page never ran";
  for (const char* target : {"/plain.html", "/echo.asp?a=1", "/plain.html"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(host.port(), target, "127.0.0.1", 20000).status, 200);
  }
  EXPECT_FALSE(answered.load()) << "the page was let go before the other requests were answered";
  gate.Open();
  client.join();
  EXPECT_EQ(slow.body, "waitedorvel-loop");
}

// Long pages take a bounded share of the page threads: one runs, one
// waits its turn, a third, whose turn would come after its longest wait,
// gets the busy page; short pages meanwhile find a thread. The test holds
// the runs going on: the second waits behind the first until the test lets
// the first go, and the third behind the second for as long as the test
// holds it, beyond its longest wait.
TEST(HostServingTest, LongPagesTakeABoundedShareAndBeyondItGetTheBusyPage) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.threads = 2;
    o.long_page_threads = 1;
    o.long_page_wait_millis = 2250;
    o.long_page_millis = 100;
  });
  host.AgeSite();
  ASSERT_EQ(Get(host.port(), "/wait.asp?ms=300").status, 200);  // now known to run long
  ASSERT_EQ(Get(host.port(), "/echo.asp?a=0").status, 200);      // known too
  RunGate first_gate(host.root() / "gate1");
  RunGate second_gate(host.root() / "gate2");
  std::vector<Answer> slow(3);
  std::vector<std::atomic<bool>> answered(3);
  std::vector<std::thread> clients;
  auto ask = [&](int i, const RunGate& gate) {
    const std::string target = "/wait.asp?" + gate.query();
    clients.emplace_back([&, i, target] {
      slow[i] = Get(host.port(), target);
      answered[i] = true;
    });
  };
  const int before = host.waits_begun();
  ask(0, first_gate);
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the first long page never ran";
  // A page long by its own runs takes a slow place (report runs take the
  // run places).
  ASSERT_TRUE(host.PagesShow([](const auto& c) { return c.slow_runs == 1; })) << "the first page holds no slow place";
  // Asked while the first long page runs: answered by a thread no long
  // page gave back.
  EXPECT_EQ(Get(host.port(), "/echo.asp?a=1", "127.0.0.1", 20000).status, 200);
  EXPECT_FALSE(answered[0].load()) << "the short page waited for a long one to end";
  // The second waits its turn: queued, not run, while the first goes on.
  ask(1, second_gate);
  EXPECT_TRUE(host.PagesShow([](const auto& c) { return c.slow_runs == 1 && c.queued == 1; }))
      << "the second long page did not wait its turn";
  EXPECT_EQ(host.waits_begun(), before + 1) << "the second long page ran beside the first";
  first_gate.Open();
  ASSERT_TRUE(host.WaitBegunAfter(before + 1)) << "the second long page never ran";
  // The third waits behind the second, which the test holds past the
  // third's longest wait: it gets the busy page.
  ask(2, second_gate);
  Within(std::chrono::seconds(30), [&] { return answered[2].load(); });
  EXPECT_FALSE(answered[1].load());
  second_gate.Open();
  for (auto& c : clients) c.join();
  EXPECT_EQ(slow[0].status, 200);
  EXPECT_EQ(slow[1].status, 200);
  EXPECT_EQ(slow[2].status, 503);
  EXPECT_EQ(slow[2].body, "<html><body><p>The server is too busy; try again.</p></body></html>\n");
  EXPECT_TRUE(slow[2].Has("Retry-After: 1"));
}

// Pages not yet known to be long that all turn long at once (a burst of
// first report runs) do not leave short pages without a thread.
TEST(HostServingTest, ShortPagesFindAThreadWhilePagesOfTheShortLaneTurnLong) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.threads = 2;
    o.long_page_threads = 1;
    o.long_page_millis = 50;
  });
  host.AgeSite();
  // The three are held by the test until the short page is answered.
  RunGate gate(host.root() / "gate");
  std::vector<Answer> slow(3);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&, i] {
      slow[i] = Get(host.port(), "/wait.asp?ms=100&" + gate.query());
      ++answered;
    });
  }
  // All three are in: the one running has turned long (past 50 ms), the
  // other two wait their turn.
  ASSERT_TRUE(host.PagesShow([](const auto& c) { return c.slow_runs >= 1 && c.slow_runs + c.queued == 3; }))
      << "the first runs did not turn long";
  EXPECT_EQ(Get(host.port(), "/echo.asp?a=1", "127.0.0.1", 20000).status, 200);
  EXPECT_EQ(answered.load(), 0) << "the short page waited for a long one to end";
  gate.Open();
  for (auto& c : clients) c.join();
  for (const Answer& a : slow) EXPECT_EQ(a.status, 200);
}

const char* const kRunPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Run %>";
const char* const kLifeRunPage =
    "<% Set l = Server.CreateObject(\"OrvelHostTest.Life\") %><% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") "
    "%><% e.Run %>";

Answer Post(int port, const std::string& target, int receive_ms = kReceiveMs) {
  return Exchange(port,
                  "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                  "127.0.0.1", receive_ms);
}

// A page's run that says it starts long work (as a report run does) makes
// that page's POSTs long work: the next waits its turn. Its GET (paging a
// report) stays short, and so do other pages; with --threads 1 too.
TEST(HostServingTest, LongWorkIsPlacedByWhatTheRequestIsAndCheapRequestsFindAThread) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ServingHost host([&](platform::asp::HostOptions& o) { o.threads = threads; });  // one long run at once
    host.WritePage("run.asp", kRunPage);
    host.AgeSite();
    ASSERT_EQ(Get(host.port(), "/run.asp?ms=0").status, 200);  // the GET: known cheap
    ASSERT_EQ(Post(host.port(), "/echo.asp").status, 200);     // a POST of another page: known cheap
    std::vector<Answer> runs(2);
    std::atomic<int> ended{0};
    std::vector<std::thread> clients;
    // Each run is held until the test releases it: the cheap requests
    // below are answered while the runs are held, or never.
    RunGate release(host.root() / ("release" + std::to_string(threads)));
    const int before = host.waits_begun();
    for (int i = 0; i < 2; ++i) {
      clients.emplace_back([&, i] {
        runs[i] = Post(host.port(), "/run.asp?long=1&" + release.query(), 60000);
        ++ended;
      });
    }
    // One after the other: one runs, the next waits its turn behind it.
    EXPECT_TRUE(host.PagesShow([](const auto& c) { return c.long_runs == 1 && c.queued == 1; }))
        << "the second run did not wait for the first";
    EXPECT_EQ(host.waits_begun(), before + 1) << "the second run went on beside the first";
    for (const std::string& cheap : {"GET /run.asp?ms=0", "GET /echo.asp?a=1", "POST /echo.asp"}) {
      SCOPED_TRACE(cheap);
      const std::string target = cheap.substr(cheap.find(' ') + 1);
      const Answer a = cheap[0] == 'G' ? Get(host.port(), target, "127.0.0.1", 20000) : Post(host.port(), target, 20000);
      EXPECT_EQ(a.status, 200);
    }
    EXPECT_EQ(ended.load(), 0);
    release.Open();
    for (auto& c : clients) c.join();
    EXPECT_EQ(runs[0].status, 200);
    EXPECT_EQ(runs[1].status, 200);
  }
}

// A long request whose client went away while it waited its turn is not run.
TEST(HostServingTest, AQueuedRequestWhoseClientHasGoneIsNotRun) {
  ServingHost host;  // two threads: one long run at once
  host.WritePage("run.asp", kLifeRunPage);
  host.WritePage("life.asp", "<% Set l = Server.CreateObject(\"OrvelHostTest.Life\") %><% l.Stats %>");
  host.AgeSite();
  auto starts = [&] {
    const std::string body = Get(host.port(), "/life.asp").body;
    std::smatch m;
    return std::regex_search(body, m, std::regex("start(s|ed)?[^0-9]*([0-9]+)")) ? std::stoi(m[2]) : -1;
  };
  ASSERT_EQ(Post(host.port(), "/run.asp?long=1&ms=0").status, 200);  // now known as long work
  // A run holds the one long place until the test lets it go.
  RunGate gate(host.root() / "gate");
  Answer first;
  const int begun = host.waits_begun();
  std::thread running([&] { first = Post(host.port(), "/run.asp?long=1&" + gate.query()); });
  ASSERT_TRUE(host.WaitBegunAfter(begun)) << "the run never began";
  const int before = starts();
  // Each waits its turn behind the run (the host has it queued), then
  // their clients go. They go together once all are queued: one that went
  // earlier could be dropped before the next is counted.
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = Connect(host.port());
    SendAll(fds[i], "POST /run.asp?long=1&ms=1000 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(host.PagesShow([&](const auto& c) { return c.queued == i + 1; })) << "request " << i << " never queued";
  }
  for (int fd : fds) ::close(fd);
  // Dropped while the run still holds its place: a request left in the
  // queue would run once the place is free.
  EXPECT_TRUE(host.PagesShow([](const auto& c) { return c.queued == 0; })) << "a gone client's request stays queued";
  gate.Open();
  running.join();
  EXPECT_EQ(first.status, 200);
  // Only the statistics page itself ran meanwhile.
  EXPECT_EQ(starts(), before + 1);
}

// Before, a client that shut down its sending side once its request was
// sent (as `nc -N` and HTTP/1.0 scripts do) was taken for gone: its queued
// request was dropped and the connection closed with nothing sent. Only a
// client that closed its socket or reset the connection is gone; each
// request so dropped leaves an access log line with status 499.
TEST(HostServingTest, AQueuedRequestIsDroppedOnlyWhenItsClientHasGone) {
  fs::path log;
  ServingHost host([&](platform::asp::HostOptions& o) {  // two threads: one long run at once
    log = fs::path(o.site_folder).parent_path() / "access.log";
    o.access_log = log.string();
    // A connection kept from a streamed answer stays open while the test
    // sets up the run its next request waits behind, however slow the
    // machine.
    o.keep_alive_timeout_seconds = 30;
  });
  host.WritePage("run.asp", kLifeRunPage);
  host.WritePage("big.asp", "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Big %>");
  host.WritePage("life.asp", "<% Set l = Server.CreateObject(\"OrvelHostTest.Life\") %><% l.Stats %>");
  host.AgeSite();
  auto starts = [&] {
    const std::string body = Get(host.port(), "/life.asp").body;
    std::smatch m;
    return std::regex_search(body, m, std::regex("starts=([0-9]+)")) ? std::stoi(m[1]) : -1;
  };
  ASSERT_EQ(Post(host.port(), "/run.asp?long=1&ms=0").status, 200);  // now known as long work
  struct Case {
    const char* what;
    const char* version;
    int (*leave)(int fd);  // what the client does once its request is sent
    bool served;
    bool after_streamed = false;  // a page's answer went out as it was made on the connection before
  } cases[] = {
      {"HTTP/1.1, sending side shut down", "1.1", [](int fd) { return ::shutdown(fd, SHUT_WR); }, true},
      {"HTTP/1.0, sending side shut down", "1.0", [](int fd) { return ::shutdown(fd, SHUT_WR); }, true},
      {"HTTP/1.1, closed", "1.1", [](int fd) { return ::close(fd); }, false},
      {"reset", "1.1",
       [](int fd) {
         linger reset{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         return ::close(fd);
       },
       false},
      {"closed, after a streamed answer", "1.1", [](int fd) { return ::close(fd); }, false, true},
  };
  int gates = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    if (c.after_streamed) {
      ASSERT_TRUE(SendAll(fd, "GET /big.asp?kb=" + std::to_string(platform::asp::kStreamAfterBytes / 1024 + 100) +
                               " HTTP/1.1\r\nHost: x\r\n\r\n"));
      std::string text;
      char buf[65536];
      while (text.size() < 7 || text.compare(text.size() - 7, 7, "\r\n0\r\n\r\n") != 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "the streamed answer did not end";
        text.append(buf, static_cast<size_t>(n));
      }
    }
    // A run holds the one long place until the test lets it go; the
    // request waits its turn behind it.
    RunGate gate(host.root() / ("gate" + std::to_string(gates++)));
    Answer first;
    const int begun = host.waits_begun();
    std::thread running([&] { first = Post(host.port(), "/run.asp?long=1&" + gate.query()); });
    ASSERT_TRUE(host.WaitBegunAfter(begun)) << "the run never began";
    const int before = starts();
    const std::string target = std::string("/run.asp?long=1&ms=0&case=") + c.version + (c.served ? "s" : "g") +
                               (c.after_streamed ? "a" : "");
    ASSERT_TRUE(SendAll(fd, "POST " + target + " HTTP/" + c.version + "\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(host.PagesShow([](const auto& p) { return p.queued == 1; })) << "the request never queued";
    c.leave(fd);
    if (c.served) {
      // Still queued once the host has looked at the queue since: a
      // request queued after it, whose client closes, is dropped.
      int witness = Connect(host.port());
      ASSERT_GE(witness, 0);
      ASSERT_TRUE(SendAll(witness, "POST /run.asp?long=1&ms=0&witness=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
      ASSERT_TRUE(host.PagesShow([](const auto& p) { return p.queued == 2; })) << "the witness never queued";
      ::close(witness);
      EXPECT_TRUE(host.PagesShow([](const auto& p) { return p.queued == 1; })) << "the witness was not dropped";
    } else {
      // Dropped while the run holds its place.
      EXPECT_TRUE(host.PagesShow([](const auto& p) { return p.queued == 0; })) << "a gone client's request stays queued";
    }
    gate.Open();
    std::string text;
    if (c.served) {
      bool closed = false;
      text = ReadToClose(fd, &closed);
      ::close(fd);
      EXPECT_TRUE(closed);
      // An HTTP/1.1 client may be asked first whether it still reads.
      const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
      if (std::string(c.version) == "1.1" && text.rfind(interim, 0) == 0) text.erase(0, interim.size());
      EXPECT_EQ(Parse(text).status, 200) << text;
      EXPECT_EQ(Parse(text).body, "waited") << text;
    }
    running.join();
    EXPECT_EQ(first.status, 200);
    // The served request ran; a dropped one did not (the statistics page
    // itself is the other start).
    EXPECT_EQ(starts(), before + (c.served ? 2 : 1));
    // Logged, with 499 when dropped.
    std::string line;
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);) {
        if (l.find("\"POST " + target + " HTTP/" + c.version + "\"") != std::string::npos) line = l;
      }
      return !line.empty();
    })) << "no access log line for the request";
    EXPECT_NE(line.find(c.served ? "\" 200 " : "\" 499 - "), std::string::npos) << line;
  }
}

TEST(HostServingTest, ConnectionsBeyondTheCapsAreTurnedAwayWith503) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.max_connections = 4;
    o.max_connections_per_address = 2;
    // The silent connections below must stay counted however slowly a
    // loaded machine runs the test: the head deadline would close them.
    o.read_timeout_seconds = 60;
  });
  // Asks, so that an admitted connection is told apart by its answer
  // rather than by a deadline passing; a refused one is answered at once,
  // unread.
  auto refused = [&](const char* from) {
    int fd = Connect(host.port(), from);
    SendAll(fd, "GET /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    bool closed = false;
    Answer a = Parse(ReadToClose(fd, &closed));
    ::close(fd);
    return closed && a.status == 503 && a.Has("Connection: close") && a.Has("Retry-After: 1");
  };
  // Connections are counted once the host has taken them; a probe that the
  // host answers proves the ones before it are counted.
  int a = Connect(host.port(), "127.0.0.1");
  int b = Connect(host.port(), "127.0.0.1");
  EXPECT_TRUE(refused("127.0.0.1")) << "third from one address";
  {
    // The probe closes its sending side with its request: an answer that
    // closes a connection waits for the client's close (see host.h), and
    // this one is there at once, so the probe is counted out right after
    // its answer, before c and d connect.
    int probe = Connect(host.port(), "127.0.0.2");
    SendAll(probe, "GET /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ::shutdown(probe, SHUT_WR);
    EXPECT_EQ(Parse(WithoutInterim(ReadToClose(probe))).status, 200) << "another address is served";
    ::close(probe);
  }
  int c = Connect(host.port(), "127.0.0.3");
  int d = Connect(host.port(), "127.0.0.4");
  // a, b, c, d are open: a fifth from yet another address is over the cap.
  // The probe from 127.0.0.2 may take a moment to be counted out; until it
  // is, c or d may be the one turned away (answered at once, unread): it is
  // then connected again.
  auto turned_away = [](int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  };
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
    if (turned_away(c)) {
      ::close(c);
      c = Connect(host.port(), "127.0.0.3");
      return false;
    }
    if (turned_away(d)) {
      ::close(d);
      d = Connect(host.port(), "127.0.0.4");
      return false;
    }
    return refused("127.0.0.5");
  }));
  // A connection that ends frees its place.
  ::close(a);
  int status = 0;
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
    status = Get(host.port(), "/echo.asp", "127.0.0.1").status;
    return status == 200;
  }));
  EXPECT_EQ(status, 200);
  for (int fd : {b, c, d}) ::close(fd);
}

// Before, a connection turned away beyond the caps lingered like an
// admitted one, up to 5 s for a client that kept sending: a descriptor no
// cap counts, held five times as long as it used to be.
TEST(HostServingTest, AConnectionBeyondTheCapsLingersAtMostASecond) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.max_connections = 1;
    o.read_timeout_seconds = 60;
    o.keep_alive_timeout_seconds = 60;
  });
  // The one connection the cap allows, counted once it is answered.
  int held = Connect(host.port());
  ASSERT_GE(held, 0);
  ASSERT_TRUE(SendAll(held, "GET /echo.asp HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string pending;
  ASSERT_EQ(ReadAnswer(held, pending).status, 200);
  int fd = Connect(host.port());
  ASSERT_GE(fd, 0);
  pending.clear();
  ASSERT_EQ(ReadAnswer(fd, pending).status, 503);
  // The client goes on sending a byte at a time; once the host has closed
  // its socket, a byte is answered with a reset and the next send fails.
  const auto answered = std::chrono::steady_clock::now();
  bool refused_more = false;
  while (std::chrono::steady_clock::now() - answered < std::chrono::seconds(8)) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
      refused_more = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto held_for = std::chrono::steady_clock::now() - answered;
  ::close(fd);
  ::close(held);
  EXPECT_TRUE(refused_more);
  EXPECT_LT(held_for, std::chrono::milliseconds(3000)) << "the refused connection was held past its linger";
}

TEST(HostServingTest, LimitsAreAnswered4xxAndKeepAliveEndsAtItsCount) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.keep_alive_max_count = 2;
    o.max_body_bytes = 1000;
  });
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"header too large", "GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n", 431},
      {"target too long", "GET /echo.asp?a=" + std::string(9000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"body too large", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", 413},
      {"chunked body too large",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'b') +
           "\r\n0\r\n\r\n",
       413},
      {"other method", "PUT /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"target not a path", "GET echo.asp HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    SendAll(fd, c.request);
    bool closed = false;
    Answer a = Parse(ReadToClose(fd, &closed));
    ::close(fd);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(a.Has("Connection: close")) << a.head;
  }

  // Two requests on one connection (the second sent before the first is
  // answered), the second answered with "Connection: close"; a HEAD
  // answer has the length of its GET and no body.
  int fd = Connect(host.port());
  SendAll(fd, "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string pending;
  Answer first = ReadAnswer(fd, pending);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("query a=[1]\n"), std::string::npos) << first.body;
  EXPECT_FALSE(first.Has("Connection: close")) << first.head;
  // The HEAD answer: the head only.
  bool closed = false;
  std::string rest = pending + ReadToClose(fd, &closed);
  ::close(fd);
  EXPECT_TRUE(closed);
  Answer head = Parse(rest);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.Has("Content-Length: " + std::to_string(first.body.size()))) << head.head;
  EXPECT_TRUE(head.Has("Connection: close")) << head.head;
  EXPECT_EQ(head.body, "");

  // A client that waits for "100 Continue" before sending its form.
  fd = Connect(host.port());
  SendAll(fd,
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\n");
  char buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
  SendAll(fd, "b=%41");
  Answer posted = Parse(ReadToClose(fd));
  ::close(fd);
  EXPECT_EQ(posted.status, 200);
  EXPECT_NE(posted.body.find("form b=[A]\n"), std::string::npos) << posted.body;
}

// Before, request bodies in memory were bounded only per request: 600
// clients each sending 1 MB of a body and then waiting took 200 to 400 MB.
// Bodies held at once now take at most their budget, counted in the bytes
// that came (a body beyond 64 KB goes to a file, see
// request_bodies_test.cpp): the lengths that heads declare take none of
// it, so bodies declared beyond it are served while others are held.
TEST(HostServingTest, RequestBodiesInMemoryStayWithinTheirBudget) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.max_bodies_bytes = 1000000;
    o.max_body_bytes = 600000;
    o.read_timeout_seconds = 30;  // the bodies held below must not time out on a loaded machine
  });
  auto post = [](size_t length, const std::string& part, const std::string& more_head = "") {
    return "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + more_head +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n" + part;
  };
  const std::string whole_small = post(3, "b=2");
  const std::string chunked =
      "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n3\r\nb=2\r\n0\r\n\r\n";
  // Two clients send the heads of 400,000-byte bodies and part of them:
  // 800,000 bytes of the budget held while they send the rest. They ask
  // to be told to go on, which the host does once their room is taken.
  std::vector<int> holding;
  for (int i = 0; i < 2; ++i) {
    holding.push_back(Connect(host.port(), "127.0.0.1", 10000));
    ASSERT_GE(holding.back(), 0);
    ASSERT_TRUE(SendAll(holding.back(), post(400000, "", "Expect: 100-continue\r\n")));
    char buf[64];
    const ssize_t n = ::recv(holding.back(), buf, sizeof buf, 0);
    ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(SendAll(holding.back(), "b=" + std::string(1000, 'x')));
  }
  const std::string over = post(300000, "b=" + std::string(300000 - 2, 'x'));
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a body declared beyond the room left", over, 200},
      {"a body in chunks", chunked, 200},
      {"a body within the room left", whole_small, 200},
      {"no body", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Exchange(host.port(), c.request).status, c.status);
  }
  // The held bodies come whole and are answered; their room is given back.
  for (int fd : holding) {
    ASSERT_TRUE(SendAll(fd, std::string(400000 - 1002, 'x')));
    const Answer a = Parse(ReadToClose(fd));
    ::close(fd);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("form b=["), std::string::npos);
  }
  for (const auto& request : {post(300000, "b=" + std::string(300000 - 2, 'x')), chunked}) {
    int status = 0;
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
      status = Exchange(host.port(), request).status;
      return status != 503;
    }));
    EXPECT_EQ(status, 200);
  }
}

TEST(HostServingTest, StopLetsARunningPageFinishAndItsAnswerGoOut) {
  ServingHost host;
  Answer answer;
  const int before = host.waits_begun();
  std::thread client([&] { answer = Get(host.port(), "/wait.asp?ms=600", "127.0.0.1", 30000); });
  int idle = Connect(host.port());
  // The stop comes while the page runs (however late a busy machine let
  // it begin).
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the page never ran";
  host.Stop();  // returns once Run has returned
  EXPECT_TRUE(host.run_result());
  client.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "waited");
  bool closed = false;
  EXPECT_EQ(ReadToClose(idle, &closed), "");
  EXPECT_TRUE(closed) << "an idle connection outlived the stop";
  ::close(idle);
  EXPECT_LT(Connect(host.port()), 0) << "nothing listens after the stop";
}

// A page that would outlast the stop's grace does not hold the stop: Run
// returns once the grace has passed and says that pages were left running.
TEST(HostStopTest, AStopEndsOnceItsGraceHasPassed) {
  ServingHost host([](platform::asp::HostOptions& o) { o.stop_grace_seconds = 1; });
  // The page goes on until the test lets it go, after the stop.
  RunGate gate(host.root() / "gate");
  const int before = host.waits_begun();
  // Its answer never comes (the host has stopped serving by then): the
  // client gives up after a few seconds.
  std::thread client([&] { Get(host.port(), "/wait.asp?" + gate.query(), "127.0.0.1", 3000); });
  // The stop comes while the page runs: before it began, the stop would
  // have nothing to wait for.
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the page never ran";
  const auto asked = std::chrono::steady_clock::now();
  host.Stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  // The grace was waited for whole; that Run did not wait for the page
  // beyond it shows in the pages it says it left running (a slow machine
  // may take its time to get there, so no upper bound on the time).
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_TRUE(host.run_result());
  EXPECT_TRUE(host.left_running()) << "the stop waited for the page beyond its grace";
  gate.Open();
  client.join();
}

// Before, the host took SIGINT and SIGTERM only once Run had got going: a
// signal sent as soon as the host was bound (by a service manager that
// stops it as soon as it says where it serves) ended the process at once,
// without a stop.
TEST(HostStopTest, ASignalBetweenBindAndRunIsAStop) {
  const fs::path root = fs::temp_directory_path() / ("orvel_signal_" + std::to_string(::getpid()));
  fs::create_directories(root / "site");
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    platform::asp::HostOptions o;
    o.port = 0;
    o.site_folder = (root / "site").string();
    o.registry_path = platform::com::RegistryPathIn(root.string());
    o.stop_on_signals = true;
    platform::asp::HttpHost host(o);
    std::string error;
    ASSERT_TRUE(host.Bind(&error)) << error;
    ASSERT_EQ(::raise(signo), 0);  // untaken, it would end the test here
    EXPECT_TRUE(host.Run());       // returns: the signal stopped it
    EXPECT_FALSE(host.pages_left_running());
  }
  fs::remove_all(root);
}

// Before, the stop closed every connection that waited for a request: a
// proxy sending a request on one at that moment lost it (nginx answers a
// POST so lost with 502).
TEST(HostStopTest, RequestsOnOpenConnectionsDuringTheGraceAreServedAndToldToClose) {
  // A grace far longer than the idle deadline (and than the deadlines
  // below): a stop that waited for it shows however slow the machine.
  ServingHost host([](platform::asp::HostOptions& o) {
    // The stop shows to a client as connects refused, which takes about a
    // second (the listener drops new handshakes for a moment before it
    // closes, and a dropped connect is tried again after a second): the
    // open connections' idle deadline lies well beyond that.
    o.stop_grace_seconds = 60;
    o.keep_alive_timeout_seconds = 5;
  });
  const std::string get = "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post =
      "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\nb=2";
  struct Case {
    const char* what;
    std::string request;  // none: the connection stays idle
    std::string shows;
  } cases[] = {
      {"a GET", get, "query a=[1]\n"},
      {"a POST", post, "form b=[2]\n"},
      {"a GET with requests pipelined behind it", get + get + get, "query a=[1]\n"},
      {"no request", "", ""},
  };
  struct Open {
    int fd = -1;
    std::string pending;
  };
  std::vector<Open> open;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Open o{Connect(host.port())};
    ASSERT_GE(o.fd, 0);
    ASSERT_TRUE(SendAll(o.fd, get));
    Answer before = ReadAnswer(o.fd, o.pending);
    ASSERT_EQ(before.status, 200);
    ASSERT_FALSE(before.Has("Connection: close")) << before.head;
    open.push_back(o);
  }
  const auto asked = std::chrono::steady_clock::now();
  std::thread stopper([&] { host.Stop(); });
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] {
    const int fd = Connect(host.port());
    if (fd >= 0) ::close(fd);
    return fd < 0;
  })) << "the host still listens";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (!c.request.empty()) ASSERT_TRUE(SendAll(open[i].fd, c.request));
    bool closed = false;
    const std::string text = open[i].pending + ReadToClose(open[i].fd, &closed);
    ::close(open[i].fd);
    EXPECT_TRUE(closed);
    if (c.request.empty()) {
      EXPECT_EQ(text, "");
      // Closed by its own idle deadline, not at the end of the grace.
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
      continue;
    }
    Answer a = Parse(text);
    EXPECT_EQ(a.status, 200) << text;
    EXPECT_NE(a.body.find(c.shows), std::string::npos) << a.body;
    EXPECT_TRUE(a.Has("Connection: close")) << a.head;
    EXPECT_EQ(Occurrences(text, "HTTP/1.1 200"), 1u) << "answered beyond the one that closed: " << text;
  }
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "the stop waited for its grace";
  EXPECT_TRUE(host.run_result());
  EXPECT_FALSE(host.left_running());
}

// A connection whose idle deadline lies beyond the grace is closed when
// the grace ends: the stop takes its grace, not longer, and leaves no page.
TEST(HostStopTest, ConnectionsWithNoRequestCloseWhenTheGraceEnds) {
  // Idle deadlines far beyond the grace: closed by the grace's end
  // however slow the machine.
  ServingHost host([](platform::asp::HostOptions& o) {
    o.stop_grace_seconds = 1;
    o.keep_alive_timeout_seconds = 60;
    o.read_timeout_seconds = 60;
  });
  int kept = Connect(host.port(), "127.0.0.1", 40000);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(SendAll(kept, "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string pending;
  ASSERT_EQ(ReadAnswer(kept, pending).status, 200);
  int fresh = Connect(host.port(), "127.0.0.1", 40000);  // no request yet
  ASSERT_GE(fresh, 0);
  {
    // Connections are taken in the order they came: a probe that the host
    // answers shows that it has taken the fresh one before it.
    int probe = Connect(host.port());
    ASSERT_TRUE(SendAll(probe, "GET /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ::shutdown(probe, SHUT_WR);
    EXPECT_EQ(Parse(WithoutInterim(ReadToClose(probe))).status, 200);
    ::close(probe);
  }
  const auto asked = std::chrono::steady_clock::now();
  host.Stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(30)) << "the stop waited for the idle deadlines";
  EXPECT_FALSE(host.left_running());
  for (int fd : {kept, fresh}) {
    bool closed = false;
    EXPECT_EQ(ReadToClose(fd, &closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

// Before, a queued request dropped because its client had gone stayed
// counted as in hand: a stop then took its whole grace and said pages were
// left running.
TEST(HostStopTest, ARequestDroppedForItsGoneClientDoesNotHoldUpTheStop) {
  ServingHost host([](platform::asp::HostOptions& o) {
    o.stop_grace_seconds = 1;  // two threads: one long run at once
    o.keep_alive_timeout_seconds = 30;
    o.read_timeout_seconds = 30;
  });
  host.WritePage("run.asp", kRunPage);
  host.AgeSite();
  ASSERT_EQ(Post(host.port(), "/run.asp?long=1&ms=0").status, 200);  // now known as long work
  // A run holds the one long place until the test lets it go.
  RunGate gate(host.root() / "gate");
  Answer first;
  const int begun = host.waits_begun();
  std::thread running([&] { first = Post(host.port(), "/run.asp?long=1&" + gate.query()); });
  ASSERT_TRUE(host.WaitBegunAfter(begun)) << "the run never began";
  // Waits its turn behind the run, and its client goes meanwhile.
  int gone = Connect(host.port());
  ASSERT_GE(gone, 0);
  ASSERT_TRUE(SendAll(gone, "POST /run.asp?long=1&ms=800 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(host.PagesShow([](const auto& c) { return c.queued == 1; })) << "the request never queued";
  ::close(gone);
  ASSERT_TRUE(host.PagesShow([](const auto& c) { return c.queued == 0; })) << "the request was not dropped";
  gate.Open();
  running.join();
  EXPECT_EQ(first.status, 200);
  // A connection that stays open through the stop, with no request.
  int kept = Connect(host.port(), "127.0.0.1", 10000);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(SendAll(kept, "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string pending;
  ASSERT_EQ(ReadAnswer(kept, pending).status, 200);
  const auto asked = std::chrono::steady_clock::now();
  host.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_TRUE(host.run_result());
  EXPECT_FALSE(host.left_running()) << "the dropped request was counted as a page left running";
  bool closed = false;
  EXPECT_EQ(ReadToClose(kept, &closed), "");
  EXPECT_TRUE(closed);
  ::close(kept);
}

TEST(HostServingTest, ASitePageChangedOnDiskIsServedAsItNowIs) {
  ServingHost host;
  const std::string page = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %>";
  host.WritePage("page.asp", page + "one:<% e.Show %>");
  EXPECT_EQ(Get(host.port(), "/page.asp").body.substr(0, 4), "one:");
  // Rewritten at once with the same size: the same stamp but for the time.
  host.WritePage("page.asp", page + "two:<% e.Show %>");
  EXPECT_EQ(Get(host.port(), "/page.asp").body.substr(0, 4), "two:");
  host.WritePage("page.asp", page + "three, longer:<% e.Show %>");
  EXPECT_EQ(Get(host.port(), "/PAGE.asp").body.substr(0, 14), "three, longer:");
  host.WritePage("page.asp", "<% Response.Write \"x\" %>");
  EXPECT_EQ(Get(host.port(), "/page.asp").status, 500);
  host.WritePage("page.asp", page + "four:<% e.Show %>");
  EXPECT_EQ(Get(host.port(), "/page.asp").body.substr(0, 5), "four:");
  // Pages added and removed.
  EXPECT_EQ(Get(host.port(), "/added.asp").status, 404);
  host.WritePage("Added.asp", "added");
  EXPECT_EQ(Get(host.port(), "/added.asp").body, "added");
  EXPECT_EQ(Get(host.port(), "/added").body, "added");
  fs::remove(host.root() / "site" / "Added.asp");
  EXPECT_EQ(Get(host.port(), "/added.asp").status, 404);
}

// Before, a page rewritten while a run of it was past the long mark had
// its record freed by the run's end and then written by the scheduler
// (heap corruption; an AddressSanitizer build of the host aborts here).
TEST(HostServingTest, APageRewrittenWhileARunOfItIsLongIsServedAsItNowIsAndTheRunAnswers) {
  ServingHost host([](platform::asp::HostOptions& o) { o.long_page_millis = 100; });
  host.AgeSite();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Post(host.port(), "/wait.asp?ms=0").status, 200);  // a short POST now
  // The run goes on until the test lets it go, once the page is rewritten
  // and served as it now is.
  RunGate gate(host.root() / "gate");
  Answer slow;
  const int before = host.waits_begun();
  std::thread client([&] { slow = Post(host.port(), "/wait.asp?" + gate.query()); });
  ASSERT_TRUE(host.WaitBegunAfter(before)) << "the run never began";
  // Past the long mark (100 ms) before the page is rewritten.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Read again at the next request; only the run holds the page as it was.
  host.WritePage("wait.asp", "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %>now:<% e.Show %>");
  EXPECT_EQ(Get(host.port(), "/wait.asp?a=1").body.substr(0, 4), "now:");
  gate.Open();
  client.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "waited");
  EXPECT_EQ(Post(host.port(), "/wait.asp?a=2").body.substr(0, 4), "now:");
}

// Pages and files kept in memory are checked through a watch on them, not
// only by their stamp: a change that leaves size, time and inode as they
// were (rewritten within one clock tick) is served at once as well.
TEST(HostServingTest, AKeptFileRewrittenInPlaceIsServedAsItNowIs) {
  ServingHost host;
  const std::string page = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %>";
  const fs::path site = host.root() / "site";
  const auto old = fs::last_write_time(site) - std::chrono::seconds(30);
  // Old enough to be trusted by their stamps alone.
  auto settle = [&] {
    for (const auto& entry : fs::directory_iterator(site)) fs::last_write_time(entry.path(), old);
    fs::last_write_time(site, old);
  };
  host.WritePage("kept.asp", page + "one:<% e.Show %>");
  host.WritePage("kept.html", "<p>one</p>");
  host.WritePage("kept.css", "p{color:red}");
  settle();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get(host.port(), "/kept.asp").body.substr(0, 4), "one:");
    EXPECT_EQ(Get(host.port(), "/kept.html").body, "<p>one</p>");
    EXPECT_EQ(Get(host.port(), "/kept.css").body, "p{color:red}");
  }
  host.WritePage("kept.asp", page + "two:<% e.Show %>");
  host.WritePage("kept.html", "<p>two</p>");
  host.WritePage("kept.css", "p{color:tan}");
  settle();
  EXPECT_EQ(Get(host.port(), "/kept.asp").body.substr(0, 4), "two:");
  EXPECT_EQ(Get(host.port(), "/kept.html").body, "<p>two</p>");
  EXPECT_EQ(Get(host.port(), "/kept.css").body, "p{color:tan}");
  // Removed while kept, and added back under another case.
  fs::remove(site / "kept.html");
  EXPECT_EQ(Get(host.port(), "/kept.html").status, 404);
  host.WritePage("KEPT.html", "<p>three</p>");
  settle();
  EXPECT_EQ(Get(host.port(), "/kept.html").body, "<p>three</p>");
}

// A page's answer is sent by its worker as far as the socket takes it, the
// rest by the connection's loop; pipelined requests are answered in order
// and whole, however slowly the client reads.
TEST(HostServingTest, PipelinedAnswersGoOutWholeAndInOrderToASlowReader) {
  // A test build may be slow: pages of up to 200 ms count as short.
  ServingHost host([](platform::asp::HostOptions& o) { o.loop_page_micros = 200000; });
  std::string big;
  for (int i = 0; big.size() < (6u << 20); ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
  host.WritePage("big.html", big);
  host.WritePage("echo.asp", kEchoWherePage);
  // First with the pages run by workers (posted: a POST never runs on a
  // loop), then (site files old, echo.asp known short) with the pages run
  // by the loop itself, as far as the loop is not being rescued meanwhile
  // (on a slow machine, say).
  for (const bool on_loop : {false, true}) {
    SCOPED_TRACE(on_loop ? "pages on the loop" : "pages on workers");
    if (on_loop) {
      host.AgeSite();
      ASSERT_TRUE(RunsOnTheLoopInTheEnd(host.port(), "/echo.asp"));
    }
    const std::string ran_on = on_loop ? "orvel-loop" : "orvel-worker";
    // A busy machine may hold the host up for seconds: the rule here is the
    // order and the wholeness of the answers, not their speed.
    int fd = Connect(host.port(), "127.0.0.1", 30000);
    ASSERT_GE(fd, 0);
    std::string requests;
    for (const char* target : {"/echo.asp?a=1", "/big.html", "/echo.asp?a=2", "/big.html", "/echo.asp?a=3"}) {
      const bool page = std::string(target).starts_with("/echo");
      requests += (page && !on_loop ? "POST " : "GET ") + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
                  (page && !on_loop ? "Content-Length: 0\r\n" : "") + "\r\n";
    }
    ASSERT_TRUE(SendAll(fd, requests));
    // Nothing read for a while: the big answers cannot go out whole at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string pending;
    for (int i = 1; i <= 3; ++i) {
      Answer echo = ReadAnswer(fd, pending);
      EXPECT_EQ(echo.status, 200);
      EXPECT_NE(echo.body.find("query a=[" + std::to_string(i) + "]\n"), std::string::npos) << echo.body;
      if (!on_loop) EXPECT_NE(echo.body.find(ran_on), std::string::npos) << echo.body;
      if (i == 3) break;
      Answer file = ReadAnswer(fd, pending);
      EXPECT_EQ(file.status, 200);
      EXPECT_TRUE(file.body == big) << "answer " << i << ": " << file.body.size() << " of " << big.size() << " bytes";
    }
    // The connection still serves the next request.
    ASSERT_TRUE(SendAll(fd, "GET /echo.asp?a=4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(ReadAnswer(fd, pending).body.find("query a=[4]\n"), std::string::npos);
    EXPECT_TRUE(pending.empty());
    ::close(fd);
  }
}

// Before, the write deadline bounded the whole answer: a client reading
// steadily, but slower than the answer's size over the deadline, got a
// 200 with a cut body and a clean close. The deadline now bounds progress:
// an answer is cut only when its client takes none of it for that long.
TEST(HostServingTest, AnAnswerIsCutOnlyWhenItsClientStopsTakingIt) {
  // A deadline with room for a busy machine's pauses beside the client's.
  ServingHost host([](platform::asp::HostOptions& o) { o.read_timeout_seconds = 3; });
  std::string big;
  for (int i = 0; big.size() < (6u << 20); ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
  host.WritePage("big.html", big);
  std::ofstream(host.root() / "data" / "docs" / "big.bin", std::ios::binary) << big;
  host.AgeSite();
  struct Case {
    const char* what;
    const char* target;
    bool stops;  // the client stops reading after the first megabyte
  } cases[] = {
      {"a site file, read slowly", "/big.html", false},
      {"a document, read slowly", "/docs/big.bin", false},
      {"a site file, its client stops reading", "/big.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A small receive window: the client takes the answer at its own pace,
    // at most 64 KB every 10 ms (the host's socket holds a few MB), with a
    // pause of a third of the deadline after each megabyte: the whole
    // answer takes well over the deadline.
    int fd = Connect(host.port(), "127.0.0.1", kReceiveMs, 64 << 10);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string text;
    std::vector<char> buf(64 << 10);
    bool closed = false;
    size_t next_pause = 1 << 20;
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        closed = n == 0;
        break;
      }
      text.append(buf.data(), static_cast<size_t>(n));
      if (text.size() >= next_pause) {
        next_pause += 1 << 20;
        // Well past the deadline with nothing taken: the host gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stops ? 10000 : 1000));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "the connection was reset or stayed open";
    const Answer a = Parse(text);
    EXPECT_EQ(a.status, 200) << a.head;
    if (c.stops) {
      EXPECT_LT(a.body.size(), big.size()) << "an answer nobody takes held its connection";
    } else {
      EXPECT_TRUE(a.body == big) << a.body.size() << " of " << big.size() << " bytes";
    }
  }
}

// A client that pipelines `behind` bytes of further requests after
// `requests` and reads slowly through a small receive buffer: everything
// the host sent, and whether the connection ended with a close (not a
// reset, not the receive deadline).
std::string PipelineAndReadSlowly(int port, const std::string& requests, size_t behind, bool* closed,
                                  const std::function<void()>& once_sent = {}) {
  *closed = false;
  const int fd = Connect(port, "127.0.0.1", 5000, 4096);
  if (fd < 0) return "";
  std::string more;
  for (int i = 0; more.size() < behind; ++i) more += "GET /echo.asp?behind=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Sent from a thread of its own: the host may read the requests behind
  // only once it has written its answer.
  std::thread sender([&] {
    SendAll(fd, requests);
    if (once_sent) once_sent();
    SendAll(fd, more);
  });
  std::string text;
  char buf[2048];
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    *closed = n == 0;
    break;
  }
  ::shutdown(fd, SHUT_RDWR);  // ends a send the host no longer reads
  sender.join();
  ::close(fd);
  return text;
}

// Before, an answer that closed its connection was followed by a close with
// the client's pipelined requests unread: the kernel reset the connection,
// and the client lost the part of the answer not yet delivered.
TEST(HostServingTest, AnAnswerThatClosesItsConnectionArrivesWholeWithRequestsPipelinedBehindIt) {
  ServingHost host([](platform::asp::HostOptions& o) { o.keep_alive_max_count = 2; });
  std::string big;
  for (int i = 0; big.size() < (200u << 10); ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
  host.WritePage("big.html", big);
  const std::string get_big = "GET /big.html HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* what;
    std::string requests;
    int answers;        // the last one closes the connection
    int status;         // of the last one
    bool big;           // whether the last one is big.html
  } cases[] = {
      {"the client asks to close", get_big + "Connection: close\r\n\r\n", 1, 200, true},
      {"the last request a connection may make", get_big + "\r\n" + get_big + "\r\n", 2, 200, true},
      {"an error answer", get_big + "\r\nPUT /big.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 2, 405, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    std::string text = PipelineAndReadSlowly(host.port(), c.requests, 80 << 10, &closed);
    EXPECT_TRUE(closed) << "the connection was reset or stayed open";
    std::string pending = text;
    Answer last;
    for (int i = 0; i < c.answers; ++i) {
      Answer a;
      const size_t end = pending.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << "answer " << i + 1 << " of " << c.answers << " after " << text.size() << " bytes";
      a = Parse(pending);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(a.head, m, std::regex("Content-Length: (\\d+)"))) << a.head;
      const size_t length = std::stoul(m[1]);
      ASSERT_GE(a.body.size(), length) << "answer " << i + 1 << ": " << a.body.size() << " of " << length << " bytes";
      pending = a.body.substr(length);
      a.body.resize(length);
      if (i + 1 < c.answers) {
        EXPECT_TRUE(a.body == big);
      }
      last = a;
    }
    EXPECT_EQ(pending, "") << "answers beyond the one that closed";
    EXPECT_EQ(last.status, c.status) << last.head;
    EXPECT_TRUE(last.Has("Connection: close")) << last.head;
    if (c.big) {
      EXPECT_TRUE(last.body == big) << last.body.size() << " of " << big.size() << " bytes";
    }
  }
}

TEST(HostServingTest, AccessLogLinesCarryTheCommonFieldsAndTheTimeTaken) {
  fs::path log;
  ServingHost host([&](platform::asp::HostOptions& o) {
    log = fs::path(o.site_folder).parent_path() / "access.log";
    o.access_log = log.string();
  });
  struct Case {
    std::string request;
    std::string line;  // the request line as logged
    int status;
  } cases[] = {
      {"GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET /echo.asp?a=1 HTTP/1.1", 200},
      {"POST /echo.asp HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2", "POST /echo.asp HTTP/1.0", 200},
      {"HEAD /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HEAD /echo.asp HTTP/1.1", 200},
      {"GET /nosuch.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET /nosuch.asp HTTP/1.1", 404},
      {"GET /echo.asp?q=\"\\ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "GET /echo.asp?q=\\x22\\x5c HTTP/1.1", 200},
      {"GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n", "-", 431},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) answers.push_back(Exchange(host.port(), c.request));
  host.Stop();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases));
  const std::regex form(
      "127\\.0\\.0\\.1 - - \\[(\\d\\d)/([A-Z][a-z][a-z])/(\\d{4}):(\\d\\d):(\\d\\d):(\\d\\d) \\+0000\\] "
      "\"(.*)\" (\\d{3}) (-|\\d+) (\\d+)");
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form));
    EXPECT_EQ(m[7].str(), cases[i].line);
    EXPECT_EQ(std::stoi(m[8]), cases[i].status);
    EXPECT_EQ(answers[i].status, cases[i].status);
    // The body's bytes as sent; "-" for none (the HEAD answer).
    const std::string bytes = answers[i].body.empty() ? "-" : std::to_string(answers[i].body.size());
    EXPECT_EQ(m[9].str(), bytes);
  }
}

// The time logged counts from the request's first byte, and an answer the
// client did not take whole is logged with the bytes that went out.
TEST(HostServingTest, AccessLogTimesFromTheFirstByteAndCountsWhatWentOut) {
  fs::path log;
  ServingHost host([&](platform::asp::HostOptions& o) {
    log = fs::path(o.site_folder).parent_path() / "access.log";
    o.access_log = log.string();
  });
  const std::string big(16 << 20, 'b');
  host.WritePage("big.html", big);
  host.AgeSite();

  // The receive deadlines only end a test that hangs: a busy machine may
  // take seconds over the first read of the big file.
  int slow = Connect(host.port(), "127.0.0.1", 30000);
  SendAll(slow, "GET /echo.asp?a=1 HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  SendAll(slow, "st: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Parse(ReadToClose(slow)).status, 200);
  ::close(slow);

  int cut = Connect(host.port(), "127.0.0.1", 30000, 4096);
  SendAll(cut, "GET /big.html HTTP/1.1\r\nHost: x\r\n\r\n");
  char first[16];
  ASSERT_GT(::recv(cut, first, sizeof first, 0), 0);  // the answer has begun
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  linger reset{1, 0};  // unread bytes: the close resets the connection
  ::setsockopt(cut, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(cut);
  // The host has noticed the reset once the cut answer is logged.
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
    std::ifstream in(log);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count == 2;
  })) << "the cut answer was never logged";
  host.Stop();

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex form(".*\"(.*)\" (\\d{3}) (-|\\d+) (\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
  // The rest of the head came a second after its first bytes; half of
  // that leaves room for a loop that a busy machine let read them late.
  EXPECT_GE(std::stol(m[4]), 500000) << "the wait for the rest of the head is not in the time";
  ASSERT_TRUE(std::regex_match(lines[1], m, form)) << lines[1];
  EXPECT_EQ(m[1].str(), "GET /big.html HTTP/1.1");
  EXPECT_EQ(m[2].str(), "200");
  ASSERT_NE(m[3].str(), "-");
  EXPECT_LT(std::stoul(m[3]), big.size()) << "an answer cut short is logged as whole";
}

TEST(HostServingTest, DocumentsAreServedFromTheirFolderAndNothingBeyondIt) {
  ServingHost host;
  const fs::path docs = host.root() / "data" / "docs";
  fs::create_directories(docs / "ACME 2005&A");
  std::ofstream(docs / "ACME 2005&A" / "os.pdf", std::ios::binary) << std::string("%PDF-1.4\n\0\xff", 11);
  std::ofstream(docs / "ACME 2005&A" / "Report.HTML") << "<p>report</p>";
  std::ofstream(docs / "notes.txt") << "notes";
  std::ofstream(docs / ".hidden.pdf") << "hidden";
  std::ofstream(host.root() / "data" / "secret.pdf") << "secret";
  fs::create_symlink(host.root() / "data" / "secret.pdf", docs / "escape.pdf");
  fs::create_symlink(host.root() / "data", docs / "up");
  fs::create_symlink(docs / "notes.txt", docs / "inside.bin");

  struct Case {
    const char* path;
    int status;
    const char* type;  // when served
    std::string body;  // when served
  } cases[] = {
      {"/docs/ACME%202005%26A/os.pdf", 200, "application/pdf", std::string("%PDF-1.4\n\0\xff", 11)},
      {"/BondDiscDoc.asp/docs/ACME%202005%26A/os.pdf", 404, "", ""},  // no such page in this site
      {"/echo.asp/docs/ACME%202005%26A/os.pdf", 200, "application/pdf", std::string("%PDF-1.4\n\0\xff", 11)},
      {"/ECHO.ASP/Docs/ACME%202005%26A/Report.HTML", 200, "text/html", "<p>report</p>"},
      {"/docs/notes.txt", 200, "application/octet-stream", "notes"},
      {"/docs/inside.bin", 200, "application/octet-stream", "notes"},
      {"/docs/escape.pdf", 404, "", ""},
      {"/docs/up/secret.pdf", 404, "", ""},
      {"/docs/../secret.pdf", 404, "", ""},
      {"/docs/%2e%2e/secret.pdf", 404, "", ""},
      {"/docs/ACME%202005%26A%2F..%2F..%2Fsecret.pdf", 404, "", ""},
      {"/docs/ACME%202005%26A/..%5C..%5Csecret.pdf", 404, "", ""},
      {"/docs/.hidden.pdf", 404, "", ""},
      {"/docs/ACME%202005%26A", 404, "", ""},
      {"/docs/ACME%202005%26A/", 404, "", ""},
      {"/docs/nosuch.pdf", 404, "", ""},
      {"/docs/notes.txt%00.pdf", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Answer a = Get(host.port(), c.path);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (c.status != 200) {
      EXPECT_EQ(a.body.find("secret"), std::string::npos);
      continue;
    }
    EXPECT_TRUE(a.Has("Content-Type: " + std::string(c.type))) << a.head;
    EXPECT_TRUE(a.Has("X-Content-Type-Options: nosniff")) << a.head;
    EXPECT_EQ(a.body, c.body);
  }
}

// The documents gate: asked before the file is looked for; what it writes
// (or a failure of it) is the answer instead of the document.
TEST(HostServingTest, ADocumentsGateAnswersInsteadOfTheDocumentWhenItWrites) {
  for (const char* method : {"Gate", "Plain"}) {
    const bool fails = std::string(method) == "Plain";
    ServingHost host([&](platform::asp::HostOptions& o) {
      o.docs_gate_prog_id = fails ? "OrvelHostTest.Fail" : "OrvelHostTest.Echo";
      o.docs_gate_method = method;
    });
    const fs::path docs = host.root() / "data" / "docs";
    fs::create_directories(docs / "ACME-2005-A");
    std::ofstream(docs / "ACME-2005-A" / "os.pdf", std::ios::binary) << "%PDF acme";
    struct Case {
      const char* target;
      int status;
      std::string body;  // "" when only the status counts
    } cases[] = {
        {"/docs/ACME-2005-A/os.pdf", 200, "%PDF acme"},
        {"/echo.asp/docs/ACME-2005-A/os.pdf", 200, "%PDF acme"},
        {"/docs/ACME-2005-A/nosuch.pdf", 404, ""},
        {"/docs/ACME-2005-A/os.pdf?deny=1", 200, "refused /ACME-2005-A/os.pdf"},
        {"/docs/ACME-2005-A/nosuch.pdf?deny=1", 200, "refused /ACME-2005-A/nosuch.pdf"},
        {"/echo.asp/docs/ACME-2005-A/os.pdf?deny=1", 200, "refused /ACME-2005-A/os.pdf"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.target);
      const Answer a = Get(host.port(), c.target);
      if (fails) {
        EXPECT_EQ(a.status, 500) << a.head;
        EXPECT_EQ(a.body.find("%PDF"), std::string::npos) << a.body;
        continue;
      }
      EXPECT_EQ(a.status, c.status) << a.head;
      if (!c.body.empty()) EXPECT_EQ(a.body, c.body);
      if (c.body.rfind("refused", 0) == 0) EXPECT_TRUE(a.Has("Content-Type: text/html; charset=utf-8")) << a.head;
    }
  }
}

// How often `part` occurs in `text`.
// Before, a POST whose Transfer-Encoding was not a single final "chunked"
// was read as having no body, and its body answered as a second request.
TEST(HostServingTest, FramingAProxyCouldReadOtherwiseIsRefusedAndNothingAfterItIsAnswered) {
  ServingHost host;
  const std::string smuggled = "GET /echo.asp?a=smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last_chunk = "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;  // the head; `body` follows
    std::string body;
  } refused[] = {
      {"gzip", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n", smuggled},
      {"chunked, then gzip", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n", smuggled},
      {"xchunked", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", smuggled},
      {"chunked twice in one field", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n",
       smuggled},
      {"chunked in two fields",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       last_chunk + smuggled},
      {"gzip field, then chunked field",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       last_chunk + smuggled},
      {"no coding", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n", smuggled},
      {"chunked and Content-Length",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       last_chunk + smuggled},
      {"gzip, then Content-Length",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n", smuggled},
      {"two Content-Lengths that differ",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
           std::to_string(smuggled.size()) + "\r\n",
       smuggled},
      {"chunked in HTTP/1.0", "POST /echo.asp HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", last_chunk + smuggled},
      {"obs-fold hiding a Transfer-Encoding",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nX-Note: a\r\n Transfer-Encoding: chunked\r\n",
       smuggled},
      {"obs-fold of Transfer-Encoding's value",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\tchunked\r\n", last_chunk + smuggled},
      {"obs-fold in a GET", "GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n b\r\n", smuggled},
      {"HTTP/1.1 without Host", "POST /echo.asp HTTP/1.1\r\nContent-Length: 0\r\n", smuggled},
      {"two Hosts", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nHost: y\r\nContent-Length: 0\r\n", smuggled},
      {"two Hosts in HTTP/1.0", "GET /echo.asp HTTP/1.0\r\nHost: x\r\nHost: y\r\n", smuggled},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request + "\r\n" + c.body);
    bool closed = false;
    const std::string text = ReadToClose(fd, &closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Parse(text).status, 400) << text;
    EXPECT_EQ(Occurrences(text, "HTTP/1.1 "), 1u) << text;
    EXPECT_EQ(text.find("smuggled"), std::string::npos) << text;
    EXPECT_TRUE(Parse(text).Has("Connection: close")) << text;
  }

  // Framing all parties read alike is served, its body read as the form.
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n";
  struct Served {
    const char* what;
    std::string request;
  } served[] = {
      {"chunked", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + form +
                      "\r\n3\r\nb=2\r\n0\r\n\r\n"},
      {"CHUNKED, blanks around it", "POST /echo.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  CHUNKED \r\n" + form +
                                        "\r\n3\r\nb=2\r\n0\r\n\r\n"},
      {"the same Content-Length twice",
       "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n" + form + "\r\nb=2"},
      {"HTTP/1.0 without Host", "POST /echo.asp HTTP/1.0\r\nContent-Length: 3\r\n" + form + "\r\nb=2"},
      {"an empty Host", "POST /echo.asp HTTP/1.1\r\nHost:\r\nContent-Length: 3\r\n" + form + "\r\nb=2"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.what);
    Answer a = Exchange(host.port(), c.request);
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.body.find("form b=[2]\n"), std::string::npos) << a.body;
  }
}

// Before, a folded field line passed when the head arrived in more than one
// read: only the bytes of the parser's first take were looked at.
TEST(HostServingTest, AFoldedHeadIsRefusedHoweverItsBytesArrive) {
  ServingHost host;
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a fold hiding a Transfer-Encoding",
       "GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n\r\n", 400},
      {"a tab fold of a value", "GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\nX-B: c\r\n\r\n", 400},
      {"a fold of the first field", "GET /echo.asp HTTP/1.1\r\n Host: x\r\n\r\n", 400},
      {"no fold, blanks within lines", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nX-A:  a b \r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    for (size_t cut = 1; cut < c.head.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut after byte " + std::to_string(cut));
      int fd = Connect(host.port());
      ASSERT_GE(fd, 0);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ASSERT_TRUE(SendAll(fd, c.head.substr(0, cut)));
      // Long enough for the host to read the first piece on its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      ASSERT_TRUE(SendAll(fd, c.head.substr(cut)));
      ::shutdown(fd, SHUT_WR);
      const std::string text = WithoutInterim(ReadToClose(fd));
      ::close(fd);
      EXPECT_EQ(Parse(text).status, c.status) << text;
    }
  }
}

// Before, a head whose line ends were line feeds alone got no answer when
// cut before the request line's line feed (the parser waited for a blank
// line of CR LF until the read deadline), an empty line before the request
// line was answered 400, and a Host holding a list was served.
TEST(HostServingTest, HeadsAreJudgedAlikeHoweverTheirBytesArrive) {
  ServingHost host;
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"an empty line before the request line", "\r\nGET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"two empty lines before it", "\r\n\r\nGET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"line feeds alone", "GET /echo.asp?a=1 HTTP/1.1\nHost: x\n\n", 400},
      {"a line feed alone after the request line", "GET /echo.asp?a=1 HTTP/1.1\nHost: x\r\n\r\n", 400},
      {"a line feed alone after a field", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n", 400},
      {"a line feed alone ending the head", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\n", 400},
      {"a line feed alone before the request line", "\nGET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a Host list", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x, y\r\n\r\n", 400},
      {"a Host list without blanks", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x,y\r\n\r\n", 400},
      {"a Host with a blank", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x y\r\n\r\n", 400},
      {"a Host with a user", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: u@x\r\n\r\n", 400},
      {"a Host with a path", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x/y\r\n\r\n", 400},
      {"a Host whose port is no number", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x:8a\r\n\r\n", 400},
      {"a Host and its port", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: www.example-1.test:8080\r\n\r\n", 200},
      {"an IPv6 Host", "GET /echo.asp?a=1 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut < c.head.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut after byte " + std::to_string(cut));
      int fd = Connect(host.port());
      ASSERT_GE(fd, 0);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (cut > 0) {
        ASSERT_TRUE(SendAll(fd, c.head.substr(0, cut)));
        // Long enough for the host to read the first piece on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
      ASSERT_TRUE(SendAll(fd, c.head.substr(cut)));
      // The first answer, which a refusal follows by a close.
      std::string pending;
      const Answer a = ReadAnswer(fd, pending);
      ::close(fd);
      EXPECT_EQ(a.status, c.status) << a.head;
      if (c.status == 200) EXPECT_NE(a.body.find("query a=[1]"), std::string::npos) << a.body;
    }
  }

  // An empty line after a POST's body, before the next request on the
  // connection, as some clients send.
  int fd = Connect(host.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd,
                   "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 3\r\n\r\nb=2\r\nGET /echo.asp?a=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string pending;
  const Answer posted = ReadAnswer(fd, pending);
  const Answer next = ReadAnswer(fd, pending);
  ::close(fd);
  EXPECT_EQ(posted.status, 200);
  EXPECT_NE(posted.body.find("form b=[2]"), std::string::npos) << posted.body;
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("query a=[3]"), std::string::npos) << next.body;
}

// Before, the fields of a chunked body's trailer were added to the
// request's head: a Cookie there reached the page.
TEST(HostServingTest, AChunkedBodysTrailerIsReadAndDropped) {
  ServingHost host;
  const std::string head =
      "POST /echo.asp HTTP/1.1\r\nHost: x\r\nCookie: a=head\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n3\r\nb=2\r\n0\r\n";
  struct Case {
    const char* what;
    std::string trailer;
  } cases[] = {
      {"no trailer", ""},
      {"cookies", "Cookie: a=trailer\r\nCookie: b=trailer\r\n"},
      {"a folded line and a second Host", "X-A: 1\r\n Cookie: c=folded\r\nHost: y\r\nCookie: c=trailer\r\n"},
      {"Connection: close", "Connection: close\r\nCookie: b=trailer\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    // The connection stays open after the first: the trailer's Connection
    // does not count either.
    ASSERT_TRUE(SendAll(fd, head + c.trailer + "\r\nGET /echo.asp?a=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string pending;
    const Answer posted = ReadAnswer(fd, pending);
    const Answer next = ReadAnswer(fd, pending);
    ::close(fd);
    EXPECT_EQ(posted.status, 200);
    EXPECT_NE(posted.body.find("form b=[2]\ncookie b=[]\n"), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("cookie a=[head]\n"), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("cookie c=[]\n"), std::string::npos) << posted.body;
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body.find("query a=[2]"), std::string::npos) << next.body;
  }
}

// Before, a 1 MB form of 262,000 "a=b" fields cost a worker about a second
// to parse.
TEST(HostServingTest, AQueryOrFormOfMoreFieldsThanTheCapIsRefused) {
  ServingHost host;
  const size_t cap = platform::asp::HostOptions{}.max_fields;
  ASSERT_EQ(cap, 1000u);
  auto fields = [](size_t count, const std::string& one) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? "&" : "") + one;
    return out;
  };
  auto post = [](const std::string& type, const std::string& body) {
    return "POST /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto get = [](const std::string& more_query) {  // after a first field "a=1"
    return "GET /echo.asp?a=1&" + more_query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  };
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"query at the cap", get(fields(cap - 1, "x")), 200},
      {"query over the cap", get(fields(cap, "x")), 413},
      {"empty parts are no fields", get(std::string(3 * cap, '&') + "b=2"), 200},
      {"form at the cap", post(form, fields(cap, "b=2")), 200},
      {"form over the cap", post(form, fields(cap + 1, "b")), 413},
      {"form over the cap, type with a charset", post(form + "; charset=utf-8", fields(cap + 1, "b")), 413},
      {"a megabyte of fields", post(form, fields(262000, "a=b")), 413},
      {"a body that is no form", post("text/plain", fields(cap + 1, "b")), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);
    bool closed = false;
    Answer a = Parse(ReadToClose(fd, &closed));
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (c.status == 200) EXPECT_NE(a.body.find("query a=[1]\n"), std::string::npos) << a.body;
  }
  // The cap is the host's option.
  ServingHost small([](platform::asp::HostOptions& o) { o.max_fields = 2; });
  EXPECT_EQ(Exchange(small.port(), get("b=2")).status, 200);
  EXPECT_EQ(Exchange(small.port(), get("b=2&c=3")).status, 413);
}

using orvel_test::StderrCapture;

// Before, a write into a log pipe whose reader had gone raised SIGPIPE,
// which ended the process; a failed write was not reported at all.
TEST(HostServingTest, AnAccessLogThatCannotBeWrittenIsReportedOnceAndServingGoesOn) {
  const fs::path scratch = fs::temp_directory_path() / ("orvel_log_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const std::string failed = "cannot write the access log";
  {
    SCOPED_TRACE("a full disk");
    StderrCapture err(scratch / "stderr.txt");
    ServingHost host([](platform::asp::HostOptions& o) { o.access_log = "/dev/full"; });
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Get(host.port(), "/echo.asp?a=1").status, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the log's write-out
    }
    host.Stop();
    err.Restore();
    const std::string text = err.Text();
    EXPECT_EQ(Occurrences(text, failed), 1u) << text;
    EXPECT_NE(text.find(failed + ": No space left on device"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("a pipe whose reader goes away, comes back and goes again");
    const fs::path fifo = scratch / "log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StderrCapture err(scratch / "stderr2.txt");
    ServingHost host([&](platform::asp::HostOptions& o) { o.access_log = fifo.string(); });
    // Whether the reader of `fd` gets a line with `request` (lines the
    // writer had in hand before may come first).
    auto logged = [&](int fd, const std::string& request) {
      std::string got;
      return Within(std::chrono::seconds(30), [&] {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.find(request) != std::string::npos;
      });
    };
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=1").status, 200);
    EXPECT_TRUE(logged(reader, "GET /echo.asp?a=1 HTTP/1.1"));
    ::close(reader);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Get(host.port(), "/echo.asp?a=2").status, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return Occurrences(err.Text(), failed) == 1; }))
        << err.Text();
    EXPECT_NE(err.Text().find(failed + ": Broken pipe"), std::string::npos) << err.Text();
    // A reader again: lines are written, and stderr says how much was lost.
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=3").status, 200);
    EXPECT_TRUE(logged(reader, "GET /echo.asp?a=3 HTTP/1.1"));
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return err.Text().find("written again") != std::string::npos; }))
        << err.Text();
    // Gone again: reported again.
    ::close(reader);
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=4").status, 200);
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return Occurrences(err.Text(), failed) == 2; }))
        << err.Text();
    host.Stop();
    err.Restore();
    EXPECT_EQ(Occurrences(err.Text(), failed), 2u) << err.Text();
  }
  fs::remove_all(scratch);
}

// Before, a page failure's error line was written to stderr by the thread
// that served the page (an event loop, or a worker), which waited once
// nobody read the pipe: every connection of that loop waited with it.
TEST(HostServingTest, StderrAndAccessLogPipesNobodyReadsHoldUpNoRequest) {
  int err_pipe[2];
  int log_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(log_pipe, O_CLOEXEC), 0);
  for (int fd : {err_pipe[1], log_pipe[1]}) ::fcntl(fd, F_SETPIPE_SZ, 4096);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(err_pipe[1], STDERR_FILENO);
  {
    ServingHost host([&](platform::asp::HostOptions& o) {
      o.access_log = "/proc/self/fd/" + std::to_string(log_pipe[1]);
      o.loop_page_micros = 200000;  // a test build may be slow: the failing page runs on the loop
    });
    host.WritePage("fail.asp", "<% Set f = Server.CreateObject(\"OrvelHostTest.Fail\") %><% f.Plain %>");
    host.AgeSite();
    // About 100 bytes of error line and of access log line each: 300 of
    // them fill each pipe many times over.
    constexpr int kRequests = 300;
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    std::string pending;
    int answered = 0;
    for (int i = 0; i < kRequests; ++i) {
      if (!SendAll(fd, "GET /fail.asp?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n")) break;
      if (ReadAnswer(fd, pending).status != 500) break;
      ++answered;
    }
    ::close(fd);
    EXPECT_EQ(answered, kRequests) << "a request waited for a log";
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=1").status, 200);

    // A reader of stderr comes: every error line goes out. The access log
    // stays unread: the stop does not wait on it for long.
    std::atomic<bool> reading{true};
    std::string errors;
    std::thread reader([&] {
      ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
      char buf[8192];
      while (reading) {
        const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n > 0) errors.append(buf, static_cast<size_t>(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    const auto stopping = std::chrono::steady_clock::now();
    host.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8)) << "the stop waited on the log";
    EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    reading = false;
    reader.join();
    char buf[8192];
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(Occurrences(errors, "orvel-host: /fail.asp, line "), static_cast<size_t>(kRequests)) << errors.size();
    EXPECT_NE(errors.find("access log: not written out at the end"), std::string::npos) << errors.substr(0, 200);
  }
  // The access log's writer, left waiting on the pipe, ends with it.
  for (int fd : {err_pipe[0], err_pipe[1], log_pipe[0], log_pipe[1]}) ::close(fd);
}

// Before, the component library wrote its error lines (a database that
// cannot be reached, one per request) to stderr itself, from the thread
// that served the page: once nobody read the pipe, every page waited on it
// and the host answered nothing more.
TEST(HostServingTest, ALibrarysErrorLinesGoThroughTheHostsQueue) {
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  ::fcntl(err_pipe[1], F_SETPIPE_SZ, 4096);
  platform::asp::FlushStderr(std::chrono::seconds(10));
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(err_pipe[1], STDERR_FILENO);
  std::string errors;
  {
    ServingHost host([&](platform::asp::HostOptions& o) { o.loop_page_micros = 200000; });
    host.WritePage("down.asp", "<% Set f = Server.CreateObject(\"OrvelHostTest.Fail\") %><% f.Unreachable %>");
    host.AgeSite();
    // About 100 bytes of error line each: 300 fill the pipe many times over.
    constexpr int kRequests = 300;
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    std::string pending;
    int answered = 0;
    for (int i = 0; i < kRequests; ++i) {
      if (!SendAll(fd, "GET /down.asp?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n")) break;
      if (ReadAnswer(fd, pending).status != 503) break;
      ++answered;
    }
    ::close(fd);
    EXPECT_EQ(answered, kRequests) << "a page waited on stderr";
    EXPECT_EQ(Get(host.port(), "/echo.asp?a=1").status, 200);

    // A reader comes: every line goes out.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
      ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
      char buf[8192];
      while (reading) {
        const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n > 0) errors.append(buf, static_cast<size_t>(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    host.Stop();
    EXPECT_TRUE(platform::asp::FlushStderr(std::chrono::seconds(10)));
    reading = false;
    reader.join();
  }
  char buf[8192];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  for (int fd : {err_pipe[0], err_pipe[1]}) ::close(fd);
  EXPECT_EQ(Occurrences(errors, "OrvelWebSQL_ASP: Fail: the database cannot be reached: could not connect"), 300u)
      << errors.substr(0, 300);
}

}  // namespace

// A refused HEAD is answered with the head only, as any HEAD: a body there
// would be read as the start of the next answer. A refused GET after a HEAD
// on the same connection still gets its body.
TEST(HostServingTest, ARefusedHeadIsAnsweredWithoutABody) {
  ServingHost host([](platform::asp::HostOptions& o) { o.max_fields = 10; });
  std::string many = "/echo.asp?";
  for (int i = 0; i < 20; ++i) many += "f" + std::to_string(i) + "=1&";
  const std::string kept_head = "HEAD /echo.asp HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool body;
  } cases[] = {
      {"target too long", "HEAD /echo.asp?a=" + std::string(9000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, false},
      {"too many fields", "HEAD " + many + " HTTP/1.1\r\nHost: x\r\n\r\n", 413, false},
      {"a GET too large after a HEAD",
       kept_head + "GET /echo.asp HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n", 431, true},
      {"a GET too long after a HEAD",
       kept_head + "GET /echo.asp?a=" + std::string(9000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);
    bool closed = false;
    std::string text = ReadToClose(fd, &closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    if (text.rfind("HTTP/1.1 200 ", 0) == 0) text.erase(0, text.find("\r\n\r\n") + 4);  // the kept HEAD's answer
    Answer a = Parse(text);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_TRUE(a.Has("Connection: close")) << a.head;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(a.head, m, std::regex("Content-Length: (\\d+)"))) << a.head;
    EXPECT_GT(std::stoul(m[1]), 0u);
    if (c.body) {
      EXPECT_EQ(a.body.size(), std::stoul(m[1])) << a.body;
    } else {
      EXPECT_EQ(a.body, "");
    }
  }
}

using orvel_test::BigBody;

// An answer read to the close of its connection, as a client sees it.
struct ReadWhole {
  int status = 0;
  std::string head;
  std::string body;      // de-chunked when chunked
  bool chunked = false;
  bool complete = false;  // its framing says it is whole
  bool reset = false;     // the connection ended with a reset
};

// Removes the chunk framing from `text`; false when the last chunk is
// missing, the framing is broken or anything follows the last chunk.
bool Dechunk(std::string_view text, std::string& body) {
  size_t end = 0;
  return orvel_test::raw_http::Dechunk(text, body, &end) && end == text.size();
}

ReadWhole ReadStreamed(int port, const std::string& request) {
  ReadWhole r;
  int fd = Connect(port, "127.0.0.1", 20000);
  if (fd < 0) return r;
  SendAll(fd, request);
  orvel_test::raw_http::Ending ending;
  const std::string text = orvel_test::raw_http::ReadToClose(fd, &ending);
  const bool fin = ending == orvel_test::raw_http::Ending::kClosed;
  r.reset = ending == orvel_test::raw_http::Ending::kReset;
  ::close(fd);
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = text.substr(0, end + 2);
  r.status = std::atoi(r.head.substr(r.head.find(' ') + 1).c_str());
  const std::string_view rest = std::string_view(text).substr(end + 4);
  std::smatch m;
  r.chunked = std::regex_search(r.head, std::regex("\r\nTransfer-Encoding: chunked\r\n", std::regex::icase));
  if (r.chunked) {
    r.complete = Dechunk(rest, r.body) && fin;
  } else if (std::regex_search(r.head, m, std::regex("Content-Length: (\\d+)", std::regex::icase))) {
    r.body = std::string(rest);
    r.complete = r.body.size() == std::stoul(m[1]);
  } else {
    r.body = std::string(rest);
    r.complete = fin;
  }
  return r;
}

const char* const kBigPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Big %>";

// A page's answer that grows past the streaming size goes out as it is
// made: chunked to an HTTP/1.1 client, up to the close to an HTTP/1.0 one,
// and in either case the same bytes, head fields and cookies as the
// answer held whole; a HEAD gets the length of the body it would get.
TEST(HostServingTest, ALargePageArrivesWholeAndAsItWouldUnstreamed) {
  ServingHost host;
  host.WritePage("big.asp", kBigPage);
  const size_t big_kb = platform::asp::kStreamAfterBytes / 1024 + 1500;
  const std::string big = BigBody(big_kb * 1024);
  const std::string small = BigBody(100 * 1024);
  const std::string kb = std::to_string(big_kb);
  struct Case {
    const char* what;
    std::string request;
    const std::string& body;
    bool chunked;
    const char* length;  // the Content-Length expected, or nullptr for none
  } cases[] = {
      {"HTTP/1.1", "GET /big.asp?kb=" + kb + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", big, true, nullptr},
      {"HTTP/1.1, pieces larger than the streaming size",
       "GET /big.asp?kb=" + kb + "&piece=5000000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", big, true,
       nullptr},
      {"HTTP/1.1, one-byte pieces",
       "GET /big.asp?kb=" + std::to_string(platform::asp::kStreamAfterBytes / 1024 + 10) +
           "&piece=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       BigBody(platform::asp::kStreamAfterBytes + 10 * 1024), true, nullptr},
      {"HTTP/1.0", "GET /big.asp?kb=" + kb + " HTTP/1.0\r\n\r\n", big, false, nullptr},
      {"POST", "POST /big.asp?kb=" + kb + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", big,
       true, nullptr},
      {"a page under the streaming size",
       "GET /big.asp?kb=100 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", small, false, "102400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadWhole r = ReadStreamed(host.port(), c.request);
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.chunked, c.chunked) << r.head;
    EXPECT_TRUE(r.body == c.body) << r.body.size() << " of " << c.body.size() << " bytes";
    std::smatch m;
    const bool has_length = std::regex_search(r.head, m, std::regex("Content-Length: (\\d+)", std::regex::icase));
    EXPECT_EQ(has_length, c.length != nullptr) << r.head;
    if (has_length && c.length) EXPECT_EQ(m[1].str(), c.length);
    EXPECT_NE(r.head.find("\r\nSet-Cookie: big=yes"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << r.head;
  }
  // HEAD: the head only, with the length of the whole body.
  const ReadWhole head =
      ReadStreamed(host.port(), "HEAD /big.asp?kb=" + kb + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("\r\nContent-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos)
      << head.head;
  EXPECT_EQ(head.body, "");
}

// After a chunked answer the connection serves its next request.
TEST(HostServingTest, AStreamedAnswerKeepsItsConnectionForTheNextRequest) {
  ServingHost host;
  host.WritePage("big.asp", kBigPage);
  const size_t big_kb = platform::asp::kStreamAfterBytes / 1024 + 100;
  int fd = Connect(host.port(), "127.0.0.1", 20000);
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /big.asp?kb=" + std::to_string(big_kb) + " HTTP/1.1\r\nHost: x\r\n\r\n" +
               "GET /echo.asp?a=after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string text = ReadToClose(fd);
  ::close(fd);
  const size_t end = text.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(text.substr(0, end).find("Transfer-Encoding: chunked"), std::string::npos);
  const std::string_view rest = std::string_view(text).substr(end + 4);
  const size_t last = rest.find("\r\n0\r\n\r\n");
  ASSERT_NE(last, std::string_view::npos);
  std::string body;
  EXPECT_TRUE(Dechunk(rest.substr(0, last + 7), body));
  EXPECT_TRUE(body == BigBody(big_kb * 1024));
  const Answer next = Parse(std::string(rest.substr(last + 7)));
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("query a=[after]"), std::string::npos) << next.body;
}

// Once part of a page's answer has gone out, a failure of the page (or a
// page that would answer otherwise, as with the busy page) can no longer
// become another answer: the client sees the answer cut short (a chunked
// body without its last chunk; a body up to the close ended by a reset),
// never a whole one, and nothing of an error page. A HEAD, of which nothing
// went out, is still told of the failure.
TEST(HostServingTest, AStreamedAnswerThatFailsIsCutShortNeverEndedCleanly) {
  ServingHost host;
  host.WritePage("big.asp", kBigPage);
  const std::string kb = std::to_string(platform::asp::kStreamAfterBytes / 1024 + 1500);
  const std::string big = BigBody(std::stoul(kb) * 1024);
  struct Case {
    const char* what;
    std::string request;
    bool chunked;
  } cases[] = {
      {"fails, HTTP/1.1", "GET /big.asp?kb=" + kb + "&then=fail HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       true},
      {"busy, HTTP/1.1", "GET /big.asp?kb=" + kb + "&then=busy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       true},
      {"kept alive", "GET /big.asp?kb=" + kb + "&then=fail HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"fails, HTTP/1.0", "GET /big.asp?kb=" + kb + "&then=fail HTTP/1.0\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadWhole r = ReadStreamed(host.port(), c.request);
    EXPECT_FALSE(r.complete);
    if (!c.chunked) EXPECT_TRUE(r.reset);
    if (r.status != 0) {  // a reset may come before the client read the head
      EXPECT_EQ(r.status, 200) << r.head;
      EXPECT_EQ(r.chunked, c.chunked) << r.head;
    }
    EXPECT_LE(r.body.size(), big.size());
    EXPECT_TRUE(big.compare(0, r.body.size(), r.body) == 0) << "not a part of the page";
  }
  const ReadWhole head =
      ReadStreamed(host.port(), "HEAD /big.asp?kb=" + kb + "&then=fail HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 500) << head.head;
}

// A page's answer sent as it is made is held to the same rule as any other:
// it is cut only once its client has taken nothing of it for the write
// deadline. A client that goes on taking a little at a time, too little for
// the host's full socket to take more, is served to the end.
TEST(HostServingTest, AStreamedAnswerIsCutOnlyWhenItsClientStopsTakingIt) {
  // A deadline with room for a busy machine's pauses beside the client's.
  ServingHost host([](platform::asp::HostOptions& o) { o.read_timeout_seconds = 3; });
  host.WritePage("big.asp", kBigPage);
  const size_t big_kb = platform::asp::kStreamAfterBytes / 1024 + 1500;
  const std::string big = BigBody(big_kb * 1024);
  struct Case {
    const char* what;
    int pause_ms;  // before each of the client's small reads, once it has read the first megabyte
    int small_reads;
    bool whole;
  } cases[] = {
      {"a few KB every third of the deadline", 1000, 9, true},
      {"nothing for well past the deadline", 10000, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Connect(host.port(), "127.0.0.1", 20000, 16 << 10);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /big.asp?kb=" + std::to_string(big_kb) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string text;
    std::vector<char> buf(64 << 10);
    bool fin = false;
    for (int small_reads = 0;;) {
      // The first megabyte at once; then what its receive buffer holds
      // after each pause;
      // then the rest at once.
      const bool slow = text.size() >= (1u << 20) && small_reads < c.small_reads;
      if (slow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        ++small_reads;
      }
      const ssize_t n = ::recv(fd, buf.data(), slow ? (16u << 10) : buf.size(), 0);
      if (n <= 0) {
        fin = n == 0;
        break;
      }
      text.append(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(0, end).find("Transfer-Encoding: chunked"), std::string::npos);
    std::string body;
    const bool complete = Dechunk(std::string_view(text).substr(end + 4), body) && fin;
    EXPECT_EQ(complete, c.whole) << body.size() << " of " << big.size() << " bytes";
    EXPECT_TRUE(big.compare(0, body.size(), body) == 0) << "not a part of the page";
  }
}
