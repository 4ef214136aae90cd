// A page's answer past the streaming size and the clients that read it
// slowly, or not at all: the page runs at its own speed and gives its
// thread back whatever its client does; what the client has not taken
// waits in the connection's spool (memory, then a temporary file). Each
// test runs its own host with the small test component library and decides
// by what the host shows (answers, access log lines, error lines), never by
// time.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host.h"
#include "platform/asp/page_runner.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/support/raw_http.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_components_site.h"

namespace {

namespace fs = std::filesystem;

const char* const kBigPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Big %>";
const char* const kEchoPage = "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Show %>";
// Large enough that the spool holds part of it in its file whatever the
// kernel's socket buffers take.
const size_t kBigKb = platform::asp::kStreamAfterBytes / 1024 + 4096;

using orvel_test::raw_http::SendAll;
using orvel_test::raw_http::Within;

// A client socket to the host with a small receive buffer (so that the
// host's socket soon takes no more) and a receive deadline (a failsafe).
int Connect(int port, int receive_buffer = 16 << 10) {
  return orvel_test::raw_http::ConnectLoopback(port, {.receive_ms = 60000, .receive_buffer = receive_buffer});
}

using orvel_test::BigBody;

// What a client read off its connection: up to `limit` bytes, or to the
// end of the connection.
struct Read {
  std::string text;
  bool fin = false;    // the connection ended cleanly
  bool reset = false;  // ... or with a reset
};

Read ReadOff(int fd, size_t limit = SIZE_MAX) {
  using orvel_test::raw_http::Ending;
  Ending ending;
  Read r;
  r.text = orvel_test::raw_http::ReadToClose(fd, &ending, limit);
  r.fin = ending == Ending::kClosed;
  r.reset = ending == Ending::kReset;
  return r;
}

using orvel_test::raw_http::Dechunk;

// Splits an answer's head off `text`; its status, or 0.
int SplitHead(std::string& text, std::string& head) {
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  head = text.substr(0, end + 2);
  text.erase(0, end + 4);
  return std::atoi(head.substr(head.find(' ') + 1).c_str());
}

using orvel_test::StderrCapture;

// A host of its own with one page thread (so that a page that held its
// thread would hold up every other page), the big page, an access log,
// serving on a thread of its own until destroyed.
class SlowReaderHost {
 public:
  explicit SlowReaderHost(const std::function<void(platform::asp::HostOptions&)>& tune = {}) {
    site_.WritePage("big.asp", kBigPage);
    site_.WritePage("echo.asp", kEchoPage);
    platform::asp::HostOptions o;
    o.port = 0;
    o.site_folder = site_.site_folder();
    o.registry_path = site_.registry();
    o.threads = 1;
    o.long_page_threads = 1;
    o.read_timeout_seconds = 60;  // a client that reads nothing is not cut off unless a test says so
    o.keep_alive_timeout_seconds = 5;
    o.stop_grace_seconds = 2;
    o.access_log = log().string();
    if (tune) tune(o);
    host_ = std::make_unique<platform::asp::HttpHost>(o);
    std::string error;
    EXPECT_TRUE(host_->Bind(&error)) << error;
    server_ = std::thread([this] { host_->Run(); });
  }
  ~SlowReaderHost() {
    Stop();
  }
  void Stop() {
    host_->Stop();
    if (server_.joinable()) server_.join();
  }
  int port() const { return host_->port(); }
  bool left_running() const { return host_->pages_left_running(); }
  uint64_t answer_file_bytes() const { return host_->answer_file_bytes(); }
  // No page runs in a counted place or waits its turn.
  bool no_counted_page() const {
    const platform::asp::HttpHost::PageCounts c = host_->page_counts();
    return c.long_runs == 0 && c.slow_runs == 0 && c.first_runs == 0 && c.queued == 0;
  }
  const fs::path& root() const { return site_.root(); }
  fs::path log() const { return site_.root() / "access.log"; }
  // The access log's lines so far whose request line holds `part`.
  std::vector<std::string> LogLines(const std::string& part) const {
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

 private:
  orvel_test::TestComponentsSite site_{"orvel_slow"};
  std::unique_ptr<platform::asp::HttpHost> host_;
  std::thread server_;
};

// A whole answer to a request on a new connection, read at once.
struct Whole {
  int status = 0;
  std::string head;
  std::string body;  // de-chunked
  bool complete = false;
};

Whole Fetch(int port, const std::string& request) {
  Whole w;
  const int fd = Connect(port, 1 << 20);
  if (fd < 0) return w;
  SendAll(fd, request);
  Read r = ReadOff(fd);
  ::close(fd);
  w.status = SplitHead(r.text, w.head);
  if (w.head.find("Transfer-Encoding: chunked") != std::string::npos) {
    w.complete = Dechunk(r.text, w.body);
  } else {
    w.body = r.text;
    std::smatch m;
    w.complete = r.fin && (!std::regex_search(w.head, m, std::regex("Content-Length: (\\d+)")) ||
                           std::stoul(m[1]) == w.body.size());
  }
  return w;
}

// The two ways an answer without a known length can end cut short, each
// with a marker that tells its request apart in the access log.
struct CutCase {
  const char* version;
  const char* marker;
};
constexpr CutCase kCutCases[] = {{"1.0", "&c=ten"}, {"1.1", "&c=eleven"}};

// A cut answer as its client got it (`got`: the body after the head, with
// its framing): a part of `page`, short of the whole, ended so that the
// client can tell (HTTP/1.0: a reset, never a clean close; HTTP/1.1: no
// last chunk).
void ExpectCutShort(const std::string& version, const std::string& got, bool reset, const std::string& page) {
  if (version == "1.0") {
    EXPECT_TRUE(reset) << "a cut answer without a length ended cleanly";
    EXPECT_LT(got.size(), page.size());
    EXPECT_TRUE(page.compare(0, got.size(), got) == 0) << "not a part of the page";
  } else {
    std::string body;
    EXPECT_FALSE(Dechunk(got, body));
    EXPECT_LT(body.size(), page.size());
    EXPECT_TRUE(page.compare(0, body.size(), body) == 0) << "not a part of the page";
  }
}

std::string BigGet(const char* version = "1.1", const std::string& more = "") {
  return "GET /big.asp?kb=" + std::to_string(kBigKb) + more + " HTTP/" + version + "\r\nHost: x\r\n";
}

// A client that reads nothing of its answer holds no page thread: with
// one page thread, another visitor's request for the same page is
// answered meanwhile (the first page's run has ended). The slow client
// still gets its whole answer, byte for byte, once it reads, and its
// connection then serves the request it sent behind it.
TEST(SlowReaderTest, AClientThatReadsNothingHoldsNoPageThread) {
  SlowReaderHost host;
  const std::string big = BigBody(kBigKb * 1024);
  for (const char* version : {"1.1", "1.0"}) {
    SCOPED_TRACE(std::string("HTTP/") + version);
    const int slow = Connect(host.port());
    ASSERT_GE(slow, 0);
    const bool v11 = std::string(version) == "1.1";
    ASSERT_TRUE(SendAll(slow, BigGet(version) + (v11 ? "\r\nGET /echo.asp?a=next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                                  : "\r\n")));
    // The slow client's answer has begun to come: its page runs or ran.
    char first;
    ASSERT_EQ(::recv(slow, &first, 1, MSG_PEEK), 1);

    const Whole other = Fetch(host.port(), BigGet(version) + "Connection: close\r\n\r\n");
    EXPECT_EQ(other.status, 200) << other.head;
    EXPECT_TRUE(other.complete);
    EXPECT_TRUE(other.body == big) << other.body.size() << " of " << big.size() << " bytes";

    Read r = ReadOff(slow);
    ::close(slow);
    std::string head;
    EXPECT_EQ(SplitHead(r.text, head), 200) << head;
    EXPECT_TRUE(r.fin);
    std::string body;
    if (v11) {
      size_t end = 0;
      EXPECT_TRUE(Dechunk(r.text, body, &end));
      std::string next_head;
      std::string next = r.text.substr(end);
      EXPECT_EQ(SplitHead(next, next_head), 200) << next_head;
      EXPECT_NE(next.find("query a=[next]"), std::string::npos) << next;
    } else {
      body = r.text;
    }
    EXPECT_TRUE(body == big) << body.size() << " of " << big.size() << " bytes";
  }
}

// The stop does not wait on a client that reads slowly: the page has ended,
// so the stop ends at its grace with no page left running, and the answer
// still going out is cut there as any answer cut short, before Run returns
// (not left open to the host's end): the client, still connected and
// reading after the stop, finds it incomplete (HTTP/1.0: a reset, never a
// clean close; HTTP/1.1: no last chunk), and the access log counts what
// went out, less than the whole.
TEST(SlowReaderTest, AStopEndsWithNoPageLeftRunningBehindASlowReader) {
  const std::string big = BigBody(kBigKb * 1024);
  for (const auto& c : kCutCases) {
    SCOPED_TRACE(std::string("HTTP/") + c.version);
    SlowReaderHost host;
    const int slow = Connect(host.port());
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(SendAll(slow, BigGet(c.version, c.marker) + "Connection: close\r\n\r\n"));
    // It has read the start of its answer, and reads no more for now.
    Read r = ReadOff(slow, 64 << 10);
    ASSERT_EQ(r.text.size(), size_t{64} << 10);
    // The one page thread is free again: another request is answered.
    EXPECT_EQ(Fetch(host.port(), "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 200);
    host.Stop();
    EXPECT_FALSE(host.left_running());

    const std::vector<std::string> lines = host.LogLines(c.marker);
    ASSERT_EQ(lines.size(), 1u) << "the cut answer was not logged as the stop ended";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines.front(), m, std::regex("\" 200 (\\d+) "))) << lines.front();
    const uint64_t logged = std::stoull(m[1]);
    EXPECT_LT(logged, big.size()) << lines.front();

    const Read rest = ReadOff(slow);
    ::close(slow);
    ASSERT_TRUE(rest.fin || rest.reset) << "the connection was left open after the stop";
    r.text += rest.text;
    std::string head;
    ASSERT_EQ(SplitHead(r.text, head), 200) << head;
    ExpectCutShort(c.version, r.text, rest.reset, big);
    if (std::string(c.version) != "1.0") {
      EXPECT_LE(logged, r.text.size()) << "more logged than went out";
    }
  }
}

// A client that stops taking its answer is cut off once it has taken none
// of it for the write deadline: an answer that ends with its connection
// (HTTP/1.0, no Content-Length) ends with a reset, never a clean close, so
// that the client cannot take a part for the whole; a chunked one lacks its
// last chunk. The access log counts the body bytes that went out: at least
// what the client had read, less than the whole.
TEST(SlowReaderTest, AClientThatStopsTakingItsAnswerIsCutOffAndLoggedAsFarAsItGot) {
  SlowReaderHost host([](platform::asp::HostOptions& o) { o.read_timeout_seconds = 1; });
  const std::string big = BigBody(kBigKb * 1024);
  const size_t read_first = 1 << 20;
  for (const auto& c : kCutCases) {
    SCOPED_TRACE(std::string("HTTP/") + c.version);
    const int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, BigGet(c.version, c.marker) + "Connection: close\r\n\r\n"));
    Read first = ReadOff(fd, read_first);
    ASSERT_EQ(first.text.size(), read_first);
    std::string head;
    const std::string before_body = first.text;
    ASSERT_EQ(SplitHead(first.text, head), 200) << head;
    const size_t body_read = first.text.size();  // body bytes (with framing) read before it stopped
    // It reads nothing more: the host cuts it off and logs it.
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return !host.LogLines(c.marker).empty(); }));
    const std::string line = host.LogLines(c.marker).front();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("\" 200 (\\d+) "))) << line;
    const uint64_t logged = std::stoull(m[1]);
    EXPECT_GE(logged, body_read) << line;
    EXPECT_LT(logged, big.size()) << line;

    Read rest = ReadOff(fd);
    ::close(fd);
    const std::string text = first.text + rest.text;
    ExpectCutShort(c.version, text, rest.reset, big);
    if (std::string(c.version) == "1.0") {
      EXPECT_FALSE(rest.fin);
    } else {
      EXPECT_LE(logged, text.size()) << "more logged than went out";
    }
  }
}

// A HEAD of a page of any size answers the head a GET would get, with the
// whole length and no body; a page that replaces its answer after the
// streaming size (as a page that finds the database busy does) answers a
// HEAD with the replacement's head, as nothing of the first went out.
TEST(SlowReaderTest, AHeadOfALargePageAnswersItsHeadWithTheWholeLength) {
  SlowReaderHost host;
  const std::string kb = std::to_string(kBigKb);
  struct Case {
    const char* what;
    std::string target;
    int status;
    size_t length;
  } cases[] = {
      {"whole", "/big.asp?kb=" + kb, 200, kBigKb * 1024},
      {"in pieces larger than the streaming size", "/big.asp?kb=" + kb + "&piece=5000000", 200, kBigKb * 1024},
      {"replaced by the busy page", "/big.asp?kb=" + kb + "&then=busy", 503, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Whole w = Fetch(host.port(), "HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(w.status, c.status) << w.head;
    EXPECT_NE(w.head.find("\r\nContent-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos) << w.head;
    EXPECT_EQ(w.head.find("Transfer-Encoding"), std::string::npos) << w.head;
    EXPECT_EQ(w.body, "");
  }
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return host.LogLines("then=busy").size() == 1; }));
  EXPECT_NE(host.LogLines("then=busy").front().find("\" 503 "), std::string::npos) << host.LogLines("then=busy").front();
}

// When the rest of an answer cannot be held (its temporary file cannot be
// written: a full disk, here a folder that does not exist), the answer is
// cut short as any other that cannot be completed (a reset where it has no
// length), the page ends at once, an error line says why, and the host
// serves on.
TEST(SlowReaderTest, AnAnswerWhoseRestCannotBeHeldIsCutAndTold) {
  const fs::path scratch =
      fs::temp_directory_path() / ("orvel_slow_spool_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  StderrCapture err(scratch / "stderr.txt");
  SlowReaderHost host([&](platform::asp::HostOptions& o) { o.temp_folder = (scratch / "no-such-folder").string(); });
  const std::string big = BigBody(kBigKb * 1024);
  const int slow = Connect(host.port());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, BigGet("1.0") + "\r\n"));
  ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return err.Text().find("cannot be held") != std::string::npos; }))
      << err.Text();
  EXPECT_NE(err.Text().find("no-such-folder"), std::string::npos) << err.Text();
  ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return host.LogLines("GET /big.asp").size() == 1; }));
  EXPECT_NE(host.LogLines("GET /big.asp").front().find("\" 200 "), std::string::npos);
  const Read r = ReadOff(slow);
  ::close(slow);
  EXPECT_TRUE(r.reset);
  EXPECT_LT(r.text.size(), big.size());
  // The one page thread serves on.
  const Whole next = Fetch(host.port(), "GET /echo.asp?a=after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(next.status, 200);
  host.Stop();
  EXPECT_FALSE(host.left_running());
  fs::remove_all(scratch);
}

// The bytes that the kernel may hold of an answer on the host's side (its
// socket's send buffer grows up to tcp_wmem's largest), with room for the
// client's small receive buffer, what the spool holds in memory and the
// head: an answer of A bytes that its client reads nothing of holds more
// than A minus this in its spool file.
uint64_t KernelHoldsAtMost() {
  uint64_t low = 0, initial = 0, most = 4u << 20;
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  in >> low >> initial >> most;
  return std::max<uint64_t>(most, 4u << 20) + (1u << 20);
}

// One client address cannot fill the temporary folder with answers it
// reads slowly: its answers' spool files hold at most its share. With a
// share room for one answer of those below but not two, an answer from
// that address that would go beyond is cut short as one whose file cannot
// be written (a reset where it has no length, no last chunk where it is
// chunked), with an error line naming the share, and its room goes back at
// once; the answer already held is untouched, and a slow reader from
// another address holds a share of its own and gets its answer whole. The
// count follows each file: given back as one goes out whole, and when its
// client goes without reading, down to 0. The host serves on.
TEST(SlowReaderTest, OneAddressHoldsAtMostItsShareOfAnswersOnDisk) {
  const uint64_t kernel = KernelHoldsAtMost();
  const size_t answer_kb = static_cast<size_t>(3 * kernel / 1024);  // each file holds more than 2 x kernel
  const uint64_t share = 3 * kernel + kernel / 2;                    // one answer, not two
  const fs::path scratch = fs::temp_directory_path() / ("orvel_slow_share_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  StderrCapture err(scratch / "stderr.txt");
  SlowReaderHost host([&](platform::asp::HostOptions& o) {
    o.max_spooled_answers_bytes_per_address = share;
    o.temp_folder = scratch.string();
  });
  const std::string big = BigBody(answer_kb * 1024);
  const auto share_lines = [&] {
    const std::string text = err.Text();
    size_t n = 0;
    for (size_t at = text.find("share of answers"); at != std::string::npos; at = text.find("share of answers", at + 1)) ++n;
    return n;
  };
  // A client from `from` that asks for the big answer and reads nothing of
  // it; returns once its page has ended (its head came, and no page is
  // left in a counted place: such runs go one at a time).
  const auto non_reader = [&](const char* from, const char* version, const std::string& marker) {
    const int fd = orvel_test::raw_http::ConnectLoopback(host.port(),
                                                         {.from = from, .receive_ms = 60000, .receive_buffer = 16 << 10});
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, "GET /big.asp?long=1&kb=" + std::to_string(answer_kb) + "&c=" + marker + " HTTP/" + version +
                                "\r\nHost: x\r\nConnection: close\r\n\r\n"));
    char first;
    EXPECT_EQ(::recv(fd, &first, 1, MSG_PEEK), 1);
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return host.no_counted_page(); }));
    return fd;
  };

  const int held = non_reader("127.0.0.1", "1.1", "held");
  const uint64_t held_bytes = host.answer_file_bytes();
  EXPECT_GT(held_bytes, answer_kb * 1024 - kernel);
  EXPECT_LE(held_bytes, share);
  EXPECT_EQ(share_lines(), 0u) << err.Text();

  // The next answers from that address are cut, each as its framing shows.
  struct Cut {
    const char* version;
    std::string marker;
  } cuts[] = {{"1.0", "cut-ten"}, {"1.1", "cut-eleven"}};
  size_t cut_count = 0;
  for (const auto& c : cuts) {
    SCOPED_TRACE(std::string("HTTP/") + c.version);
    const int fd = non_reader("127.0.0.1", c.version, c.marker);
    ASSERT_GE(fd, 0);
    ++cut_count;
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return share_lines() == cut_count; })) << err.Text();
    ASSERT_TRUE(Within(std::chrono::seconds(60), [&] { return host.LogLines(c.marker).size() == 1; }));
    EXPECT_NE(host.LogLines(c.marker).front().find("\" 200 "), std::string::npos) << host.LogLines(c.marker).front();
    EXPECT_EQ(host.answer_file_bytes(), held_bytes) << "the cut answer's room did not go back";
    Read r = ReadOff(fd);
    ::close(fd);
    std::string head;
    ASSERT_EQ(SplitHead(r.text, head), 200) << head;
    ExpectCutShort(c.version, r.text, r.reset, big);
  }
  EXPECT_NE(err.Text().find(std::to_string(share) + " bytes"), std::string::npos) << err.Text();

  // Another address holds a share of its own: its slow reader's answer is
  // held beside the first, and comes whole once it reads.
  const int other = non_reader("127.0.0.2", "1.1", "other");
  ASSERT_GE(other, 0);
  EXPECT_EQ(share_lines(), cut_count) << err.Text();
  EXPECT_GT(host.answer_file_bytes(), held_bytes + (answer_kb * 1024 - kernel));
  {
    Read r = ReadOff(other);
    ::close(other);
    std::string head, body;
    ASSERT_EQ(SplitHead(r.text, head), 200) << head;
    EXPECT_TRUE(Dechunk(r.text, body));
    EXPECT_TRUE(body == big) << body.size() << " of " << big.size() << " bytes";
  }
  EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return host.answer_file_bytes() == held_bytes; }))
      << host.answer_file_bytes();

  // The first client goes without reading: its room goes back.
  ::close(held);
  EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return host.answer_file_bytes() == 0; }))
      << host.answer_file_bytes();
  EXPECT_EQ(Fetch(host.port(), "GET /echo.asp?a=after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 200);
  host.Stop();
  EXPECT_FALSE(host.left_running());
  EXPECT_EQ(host.answer_file_bytes(), 0u);
  fs::remove_all(scratch);
}

}  // namespace
