// The host's request bodies: room taken for the bytes that came, not the
// length declared; bodies beyond a small size held in temporary files and
// handed whole to their page; the shares of one client address; a file
// that cannot be written. Each test runs its own host over a private site
// with the small test component library, and decides by what the host
// shows it holds (HttpHost::bodies_held), never by time.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_components_site.h"

namespace {

namespace fs = std::filesystem;
using Held = platform::asp::HttpHost::BodiesHeld;

constexpr size_t kMegabyte = 1 << 20;

using orvel_test::raw_http::Answer;
using orvel_test::raw_http::SendAll;
using orvel_test::raw_http::Within;

// A client socket from the loopback address `from` (any 127.x address is
// the loopback's), with a receive deadline; -1 when it cannot connect.
int Connect(int port, const char* from, int receive_ms = 30000) {
  return orvel_test::raw_http::ConnectLoopback(port, {.from = from, .receive_ms = receive_ms});
}

// The answer on `fd`, read up to the host's close.
Answer ReadAnswer(int fd) { return orvel_test::raw_http::ParseAnswer(orvel_test::raw_http::ReadToClose(fd)); }

Answer Exchange(int port, const std::string& request, const char* from) {
  const int fd = Connect(port, from);
  if (fd < 0) return {};
  SendAll(fd, request);
  Answer a = ReadAnswer(fd);
  ::close(fd);
  return a;
}

std::string PostHead(size_t length, const std::string& more = "") {
  return "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + more +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string Post(const std::string& form) { return PostHead(form.size()) + form; }

// The same form in chunks of the sizes given in turn (the last size for
// the rest).
std::string ChunkedPost(const std::string& form, const std::vector<size_t>& sizes) {
  std::string out =
      "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
  size_t at = 0;
  for (size_t i = 0; at < form.size(); ++i) {
    const size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], form.size() - at);
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + form.substr(at, n) + "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

// A value of every byte but 0, `length` long, and its form text "b=..."
// with each byte that is not a letter or digit percent-encoded.
struct FormValue {
  std::string value;
  std::string form;
};
FormValue MakeFormValue(size_t length) {
  FormValue f;
  f.form = "b=";
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(1 + (i * 7 + i / 255) % 255);
    f.value += static_cast<char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      f.form += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      f.form += hex;
    }
  }
  return f;
}

// A host of its own over a private site (echo.asp shows the form's values)
// and registry, serving on a thread of its own until destroyed.
class BodiesHost {
 public:
  explicit BodiesHost(const std::function<void(platform::asp::HostOptions&)>& tune = {}) {
    fs::create_directories(site_.root() / "spool");
    site_.WritePage("echo.asp", "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Show %>");
    platform::asp::HostOptions o;
    o.port = 0;
    o.site_folder = site_.site_folder();
    o.registry_path = site_.registry();
    o.threads = 2;
    o.temp_folder = (site_.root() / "spool").string();
    if (tune) tune(o);
    host_ = std::make_unique<platform::asp::HttpHost>(o);
    std::string error;
    EXPECT_TRUE(host_->Bind(&error)) << error;
    server_ = std::thread([this] { host_->Run(); });
  }
  ~BodiesHost() {
    host_->Stop();
    server_.join();
  }
  int port() const { return host_->port(); }
  Held held() const { return host_->bodies_held(); }
  const fs::path& root() const { return site_.root(); }
  // Waits (a failsafe of a minute) until what bodies hold meets `done`.
  bool WaitHeld(const std::function<bool(const Held&)>& done) const {
    return Within(std::chrono::seconds(60), [&] { return done(held()); });
  }

 private:
  orvel_test::TestComponentsSite site_{"orvel_bodies"};
  std::unique_ptr<platform::asp::HttpHost> host_;
  std::thread server_;
};

// Visitors' small POSTs (a bond list search, a login, a bid save), each on
// a connection of its own from `from`: every one is answered 200 with its
// form.
void ExpectSmallPostsServed(int port, const char* from) {
  const std::string forms[] = {"a=list&b=bond+search", "a=login&b=visitor&c=secret", "a=bid&b=101.25&c=2027"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& form : forms) {
      SCOPED_TRACE(form);
      const Answer a = Exchange(port, Post(form), from);
      EXPECT_EQ(a.status, 200) << a.head;
      EXPECT_NE(a.body.find("form a=[" + form.substr(2, form.find('&') - 2) + "]"), std::string::npos) << a.body;
    }
  }
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Before, a body's room in memory was taken for the length its head
// declared: 64 heads declaring 1 MB and sending nothing left every other
// visitor's POST answered 503. Room is now taken for the bytes that came,
// and a body beyond 64 KB goes to a file: one address holding 300 such
// heads, then 600 bodies all but whole as well, takes no room from the
// visitors of another address, and holds no body bytes in memory.
TEST(HostRequestBodiesTest, HeadsAndBodiesHeldFromOneAddressLeaveOtherVisitorsPostsServed) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  BodiesHost host([](platform::asp::HostOptions& o) {
    o.max_connections_per_address = 0;                // 900 connections from one address
    o.max_spooled_bodies_bytes_per_address = 0;       // its 600 MB of bodies in files
    o.read_timeout_seconds = 300;                     // held until the test lets go
  });
  std::vector<int> heads;
  for (int i = 0; i < 300; ++i) {
    const int fd = Connect(host.port(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, PostHead(kMegabyte)));
    heads.push_back(fd);
  }
  ASSERT_TRUE(host.WaitHeld([](const Held& h) { return h.bodies >= 300; })) << "the heads were not all read";
  EXPECT_EQ(host.held().memory_bytes + host.held().file_bytes, 0u);
  ExpectSmallPostsServed(host.port(), "127.0.0.2");

  std::vector<int> bodies;
  const std::string almost_whole = PostHead(kMegabyte) + "b=" + std::string(kMegabyte - 3, 'x');
  for (int i = 0; i < 600; ++i) {
    const int fd = Connect(host.port(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, almost_whole));
    bodies.push_back(fd);
  }
  const uint64_t sent = 600 * uint64_t{kMegabyte - 1};
  ASSERT_TRUE(host.WaitHeld([&](const Held& h) { return h.bodies >= 900 && h.file_bytes >= sent; }))
      << "the bodies were not all read: " << host.held().file_bytes << " of " << sent;
  EXPECT_EQ(host.held().file_bytes, sent);
  EXPECT_EQ(host.held().memory_bytes, 0u) << "bodies beyond 64 KB are held in files";
  ExpectSmallPostsServed(host.port(), "127.0.0.2");

  // Their clients gone, the bodies give their room back.
  CloseAll(heads);
  CloseAll(bodies);
  EXPECT_TRUE(host.WaitHeld([](const Held& h) { return h.bodies == 0 && h.memory_bytes == 0 && h.file_bytes == 0; }));
  EXPECT_TRUE(fs::is_empty(host.root() / "spool")) << "a body's file is never seen in the folder";
}

// A body beyond 64 KB is read into a file as it comes, and reaches its
// page whole and byte for byte, sent at once or in chunks of any size; so
// does a small one when memory has no room for bodies at all. Its room is
// given back once its page has run.
TEST(HostRequestBodiesTest, ABodyHeldInAFileReachesItsPageByteForByte) {
  const FormValue big = MakeFormValue(300000);  // about 700 KB of form
  const FormValue small = MakeFormValue(200);
  constexpr size_t kAll = 64 << 20;
  constexpr size_t kShare = 16 << 20;
  struct Case {
    const char* what;
    size_t memory;            // max_bodies_bytes
    size_t memory_per_address;  // max_bodies_bytes_per_address
    std::string request;
    const FormValue* form;
  } cases[] = {
      {"a form", kAll, kShare, Post(big.form), &big},
      {"a form in chunks across the memory's end", kAll, kShare, ChunkedPost(big.form, {1000, 70000, 3, 65536, 17}),
       &big},
      {"a small form with no room in memory", 0, kShare, Post(small.form), &small},
      {"a small form in chunks with no room in memory", 0, kShare, ChunkedPost(small.form, {7, 1, 100}), &small},
      {"a small form beyond its address's share of memory", kAll, 100, Post(small.form), &small},
      {"a small form in memory", kAll, kShare, Post(small.form), &small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BodiesHost host([&](platform::asp::HostOptions& o) {
      o.max_bodies_bytes = c.memory;
      o.max_bodies_bytes_per_address = c.memory_per_address;
    });
    const Answer a = Exchange(host.port(), c.request, "127.0.0.1");
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.body.find("form b=[" + c.form->value + "]\n"), std::string::npos)
        << "the page got another body (" << a.body.size() << " bytes of answer)";
    EXPECT_TRUE(host.WaitHeld([](const Held& h) { return h.bodies == 0 && h.file_bytes == 0 && h.memory_bytes == 0; }));
  }
}

// Bodies in files take at most their budget, and one address at most its
// share of it: a body that would go beyond is answered 503 with
// "Retry-After: 1", while a body from another address is still served,
// and so is a small body of the same address (held in memory). A body
// whose file cannot be written (here its folder is missing; a full disk
// alike) is answered 503 too; bodies in memory are not touched by it.
TEST(HostRequestBodiesTest, BodiesInFilesStayWithinTheirBudgetAndTheirAddresssShare) {
  BodiesHost host([](platform::asp::HostOptions& o) {
    o.max_spooled_bodies_bytes_per_address = 3 * kMegabyte;
    o.max_spooled_bodies_bytes = 3 * kMegabyte + 300000;
    o.read_timeout_seconds = 300;
  });
  // 127.0.0.1 holds three bodies all but whole: its share of files, near enough.
  std::vector<int> holding;
  const std::string almost_whole = PostHead(kMegabyte) + "b=" + std::string(kMegabyte - 3, 'x');
  for (int i = 0; i < 3; ++i) {
    holding.push_back(Connect(host.port(), "127.0.0.1"));
    ASSERT_TRUE(SendAll(holding.back(), almost_whole));
  }
  ASSERT_TRUE(host.WaitHeld([](const Held& h) { return h.file_bytes >= 3 * (kMegabyte - 1); }));
  const FormValue medium = MakeFormValue(100000);  // about 230 KB of form
  struct Case {
    const char* what;
    const char* from;
    std::string request;
    int status;
  } cases[] = {
      {"beyond the address's share", "127.0.0.1", Post(medium.form), 503},
      {"beyond the address's share, in chunks", "127.0.0.1", ChunkedPost(medium.form, {50000}), 503},
      {"small, from the same address", "127.0.0.1", Post("b=small"), 200},
      {"from another address, within the budget", "127.0.0.2", Post(medium.form), 200},
      {"from another address, beyond the budget", "127.0.0.3", Post(MakeFormValue(200000).form), 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = Exchange(host.port(), c.request, c.from);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (c.status == 503) {
      EXPECT_TRUE(a.Has("Retry-After: 1")) << a.head;
      EXPECT_TRUE(a.Has("Connection: close")) << a.head;
    } else {
      EXPECT_NE(a.body.find("form b=["), std::string::npos) << a.body;
    }
  }
  // Once the held bodies come whole, they are served and their room given
  // back: the same request is served again.
  for (int fd : holding) {
    ASSERT_TRUE(SendAll(fd, "x"));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("form b=[xxx"), std::string::npos);
  }
  CloseAll(holding);
  ASSERT_TRUE(host.WaitHeld([](const Held& h) { return h.file_bytes == 0; }));
  EXPECT_EQ(Exchange(host.port(), Post(medium.form), "127.0.0.1").status, 200);

  // No folder to hold the files.
  fs::remove_all(host.root() / "spool");
  const Answer refused = Exchange(host.port(), Post(medium.form), "127.0.0.1");
  EXPECT_EQ(refused.status, 503) << refused.head;
  EXPECT_TRUE(refused.Has("Retry-After: 1")) << refused.head;
  EXPECT_EQ(Exchange(host.port(), Post("b=small"), "127.0.0.1").status, 200);
  EXPECT_TRUE(host.WaitHeld([](const Held& h) { return h.bodies == 0 && h.file_bytes == 0 && h.memory_bytes == 0; }));
}

}  // namespace
