// A raw-socket HTTP client for host tests that need what an HTTP library
// hides: the client address, the receive buffer, a request sent in parts,
// how the connection ended. Each test file keeps its own defaults (receive
// deadline, buffer) in a small wrapper; the deadlines are failsafes only,
// generous because a busy machine may take seconds over an answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvel_test::raw_http {

// How a client socket to the loopback host is made.
struct Dial {
  // The loopback address to connect from (any 127.x address is the
  // loopback's), bound before the connect; nullptr leaves it to the kernel.
  const char* from = nullptr;
  int receive_ms = 30000;  // the receive deadline (a failsafe)
  int receive_buffer = 0;  // when not 0, set before the connect: it sets the window offered
  int* error = nullptr;    // when set, the connect's errno on failure
};

// A client socket connected to `port` on the loopback address; -1 when it
// cannot connect.
inline int ConnectLoopback(int port, const Dial& dial = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (dial.receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &dial.receive_buffer, sizeof dial.receive_buffer);
  }
  if (dial.from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, dial.from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      if (dial.error) *dial.error = errno;
      ::close(fd);
      return -1;
    }
  }
  timeval tv{dial.receive_ms / 1000, (dial.receive_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (dial.error) *dial.error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the whole of `text`; false when the connection took no more.
inline bool SendAll(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// How a read off a connection ended.
enum class Ending {
  kClosed,  // the host closed the connection cleanly
  kReset,   // ... or reset it
  kOther,   // the receive deadline passed, or another error
  kLimit,   // the bytes asked for came first
};

// What came on `fd` until the connection ended, or `limit` bytes.
inline std::string ReadToClose(int fd, Ending* ending = nullptr, size_t limit = SIZE_MAX) {
  std::string text;
  std::vector<char> buf(64 << 10);
  while (text.size() < limit) {
    const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), limit - text.size()), 0);
    if (n > 0) {
      text.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (ending) *ending = n == 0 ? Ending::kClosed : errno == ECONNRESET ? Ending::kReset : Ending::kOther;
    return text;
  }
  if (ending) *ending = Ending::kLimit;
  return text;
}

// An answer split into its status, head (up to its last CRLF) and body.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  bool Has(const std::string& header_line) const { return head.find("\r\n" + header_line + "\r\n") != std::string::npos; }
};

// `text` as an answer; status 0 when its head has not ended.
inline Answer ParseAnswer(const std::string& text) {
  Answer a;
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = text.substr(0, end + 2);
  a.body = text.substr(end + 4);
  a.status = std::atoi(a.head.substr(a.head.find(' ') + 1).c_str());
  return a;
}

// Removes the chunk framing from `text` into `body` (up to the last chunk,
// whose end is at `*end`); false when the last chunk is missing or the
// framing is broken.
inline bool Dechunk(std::string_view text, std::string& body, size_t* end = nullptr) {
  const size_t whole = text.size();
  for (;;) {
    const size_t line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) return false;
    size_t size = 0;
    try {
      size = std::stoul(std::string(text.substr(0, line_end)), nullptr, 16);
    } catch (...) {
      return false;
    }
    text.remove_prefix(line_end + 2);
    if (size == 0) {
      if (text.substr(0, 2) != "\r\n") return false;
      if (end) *end = whole - text.size() + 2;
      return true;
    }
    if (text.size() < size + 2 || text.substr(size, 2) != "\r\n") {
      body.append(text.substr(0, std::min(size, text.size())));
      return false;
    }
    body.append(text.substr(0, size));
    text.remove_prefix(size + 2);
  }
}

// Whether `done` holds within `limit` (a failsafe), looked at every 20 ms.
inline bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A request sent in one send on a connection of its own: the socket to
// read the answer from (-1 when the host could not be reached or did not
// take the request whole).
inline int SendOnly(int port, const std::string& request, int receive_seconds) {
  const int fd = ConnectLoopback(port, {.receive_ms = receive_seconds * 1000});
  if (fd < 0) return -1;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of the answer read from `fd` to its close (0: none), closing it.
inline int StatusOf(int fd) {
  if (fd < 0) return 0;
  const std::string text = ReadToClose(fd);
  ::close(fd);
  return text.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(text.c_str() + 9) : 0;
}

}  // namespace orvel_test::raw_http
