// The host's stop as a proxy in front of it sees it: a connection the
// kernel completed before the stop ended its listening is served, with
// "Connection: close", never reset under a request sent on it; a
// connection tried later is refused, so that its request was never sent.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A site folder with the echo page of the test components, and options for
// a host serving it.
class StopSite {
 public:
  StopSite() {
    site_.WritePage("echo.asp", "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.Show %>");
    options.port = 0;
    options.site_folder = site_.site_folder();
    options.registry_path = site_.registry();
    options.threads = 2;
    options.read_timeout_seconds = 5;
    options.keep_alive_timeout_seconds = 1;
    options.stop_grace_seconds = 30;  // a failsafe: the stop ends when its connections do
  }

  platform::asp::HostOptions options;

 private:
  orvel_test::TestComponentsSite site_{"orvel_stop"};
};

using orvel_test::raw_http::SendAll;

// A connected client socket (generous receive deadline, a failsafe); -1
// with `error` set when the connect fails.
int Connect(int port, int* error) {
  return orvel_test::raw_http::ConnectLoopback(port, {.receive_ms = 30000, .error = error});
}

// What came until the host closed; `reset` when it ended with a reset (or
// the failsafe deadline) rather than a clean close.
std::string ReadToClose(int fd, bool* reset) {
  orvel_test::raw_http::Ending ending;
  std::string text = orvel_test::raw_http::ReadToClose(fd, &ending);
  *reset = ending != orvel_test::raw_http::Ending::kClosed;
  return text;
}

// The requests, and as they would be sent on a connection their client
// closes after the answer.
const std::string kGet = "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kPost =
    "POST /echo.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 3\r\n\r\nb=2";
const std::string kClosingGet = "GET /echo.asp?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
const std::string kClosingPost =
    "POST /echo.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nb=2";

// Whether `text` is the whole echo answer to `request` (and, with
// `told_to_close`, says "Connection: close").
::testing::AssertionResult Served(const std::string& request, const std::string& text, bool told_to_close) {
  const std::string shows = request.rfind("GET", 0) == 0 ? "query a=[1]\n" : "form b=[2]\n";
  if (text.rfind("HTTP/1.1 200 ", 0) != 0) return ::testing::AssertionFailure() << "not a 200: [" << text << "]";
  if (told_to_close && text.find("\r\nConnection: close\r\n") == std::string::npos) {
    return ::testing::AssertionFailure() << "not told to close: [" << text << "]";
  }
  if (text.find(shows) == std::string::npos) return ::testing::AssertionFailure() << "not served: [" << text << "]";
  return ::testing::AssertionSuccess();
}

// Before, the stop closed the listening socket at once, and the kernel
// reset every connection still in its queue: a proxy had sent requests on
// them (it counts a connection as made once the kernel has completed it),
// and answered them 502. Here the connections are all completed and their
// requests sent while the host does not accept yet (bound, not running);
// the stop comes first (a signal, taken since Bind), then the host runs.
// (The host may take a few connections as it starts, before it takes the
// signal: those are served as usual, not told to close.)
TEST(HostStopListeningTest, ConnectionsInTheListenQueueAtTheStopAreServed) {
  StopSite site;
  site.options.stop_on_signals = true;
  platform::asp::HttpHost host(site.options);
  std::string error;
  ASSERT_TRUE(host.Bind(&error)) << error;
  struct Client {
    int fd = -1;
    const std::string* request = nullptr;
  };
  std::vector<Client> clients(40);
  for (size_t i = 0; i < clients.size(); ++i) {
    int connect_error = 0;
    clients[i].fd = Connect(host.port(), &connect_error);
    ASSERT_GE(clients[i].fd, 0) << "connect: " << connect_error;
    clients[i].request = i % 2 ? &kPost : &kGet;
    ASSERT_TRUE(SendAll(clients[i].fd, *clients[i].request));
  }
  ASSERT_EQ(::raise(SIGTERM), 0);
  bool ran = false;
  std::thread server([&] { ran = host.Run(); });
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    bool reset = false;
    const std::string text = ReadToClose(clients[i].fd, &reset);
    EXPECT_FALSE(reset) << "reset (errno " << errno << ") after [" << text << "]";
    EXPECT_TRUE(Served(*clients[i].request, text, false));
    ::close(clients[i].fd);
  }
  server.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(host.pages_left_running());
}

// Clients that go on connecting and sending as the stop comes: each one
// whose connect succeeded gets its whole answer; the rest are refused at
// the connect (nothing was sent, so a proxy may try the other host even
// with a POST). Whether a connect lands just before the listener closes
// is up to the machine; the rule holds for every one that does.
TEST(HostStopListeningTest, AConnectionMadeAsTheStopComesIsServedOrRefusedNeverReset) {
  StopSite site;
  platform::asp::HttpHost host(site.options);
  std::string error;
  ASSERT_TRUE(host.Bind(&error)) << error;
  bool ran = false;
  std::thread server([&] { ran = host.Run(); });
  const int port = host.port();
  std::atomic<int> served{0};
  std::atomic<bool> stop_asked{false};
  std::vector<std::thread> clients;
  std::vector<std::string> faults(8);
  for (size_t t = 0; t < faults.size(); ++t) {
    clients.emplace_back([&, t] {
      const std::string& request = t % 2 ? kClosingPost : kClosingGet;
      for (;;) {
        int connect_error = 0;
        const int fd = Connect(port, &connect_error);
        if (fd < 0) {
          if (connect_error != ECONNREFUSED) faults[t] = "connect: errno " + std::to_string(connect_error);
          if (stop_asked) return;  // the listener has closed
          continue;
        }
        bool reset = false;
        std::string text;
        if (!SendAll(fd, request)) {
          faults[t] = "the request could not be sent";
        } else {
          text = ReadToClose(fd, &reset);
          if (reset) {
            faults[t] = "reset after [" + text + "]";
          } else if (auto served_so = Served(request, text, true); !served_so) {
            faults[t] = served_so.message();
          }
        }
        ::close(fd);
        if (!faults[t].empty()) return;
        ++served;
      }
    });
  }
  // Some served before the stop, so that clients are connecting as it comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (served < 200 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  stop_asked = true;
  host.Stop();
  for (auto& c : clients) c.join();
  server.join();
  for (size_t t = 0; t < faults.size(); ++t) EXPECT_EQ(faults[t], "") << "client " << t;
  EXPECT_GE(served.load(), 200);
  EXPECT_TRUE(ran);
}

}  // namespace
