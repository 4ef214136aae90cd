// The queue that writes log lines to a descriptor from a thread of its own.
#include "platform/asp/log_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace platform::asp {
namespace {

// A pipe whose buffer holds one page, so that a writer fills it at once.
struct SmallPipe {
  int read = -1;
  int write = -1;
  SmallPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read = fds[0];
    write = fds[1];
    ::fcntl(write, F_SETPIPE_SZ, 4096);
    ::fcntl(read, F_SETFL, O_NONBLOCK);
  }
  ~SmallPipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  // Reads until `done` holds for what was read, or `limit` passes.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[8192];
    while (!done(text) && std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return text;
  }
};

std::string Line(int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n"; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Before, an error line was written by the thread that had it (an event
// loop), which waited as long as nobody read the pipe.
TEST(LogOutputTest, LinesToAPipeNobodyReadsNeverWaitAndTheDroppedAreCounted) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  LineQueue queue(pipe.write, 16 << 10, "test: ");
  constexpr int kLines = 1000;  // about 100 KB: far beyond the pipe and the queue
  auto adding = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) queue.Add(Line(i));
  });
  ASSERT_EQ(adding.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "adding a line waited on the pipe";
  EXPECT_FALSE(queue.Flush(std::chrono::milliseconds(50))) << "nobody reads: the lines cannot be out";

  // A reader comes: everything queued goes out. Every line is either
  // written, in order, or counted in a report of the lines dropped.
  std::atomic<bool> reading{true};
  std::string text;
  std::thread reader([&] {
    while (reading) text += pipe.ReadUntil([](const std::string& t) { return !t.empty(); }, std::chrono::milliseconds(50));
  });
  EXPECT_TRUE(queue.Flush(std::chrono::seconds(10)));
  reading = false;
  reader.join();
  text += pipe.ReadUntil([](const std::string&) { return false; }, std::chrono::milliseconds(50));
  std::istringstream lines(text);
  std::string line;
  int written = 0;
  int dropped = 0;
  int reports = 0;
  int last = -1;
  while (std::getline(lines, line)) {
    int n = 0;
    if (std::sscanf(line.c_str(), "line %d ", &n) == 1) {
      EXPECT_GT(n, last) << "out of order";
      EXPECT_EQ(line + "\n", Line(n));
      last = n;
      ++written;
    } else if (std::sscanf(line.c_str(), "test: %d lines dropped", &n) == 1) {
      dropped += n;
      ++reports;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(written + dropped, kLines) << written << " written, " << dropped << " dropped";
  EXPECT_GE(reports, 1);
  EXPECT_GT(written, 40);  // at least the pipe's page and the queue's 16 KB
  EXPECT_EQ(text.rfind("line 0 ", 0), 0u) << "the first line was not written first";

  // Read again: a line goes out, and nothing more is reported.
  queue.Add("after\n");
  EXPECT_TRUE(queue.Flush(std::chrono::seconds(5)));
  const std::string after = pipe.ReadUntil([](const std::string& t) { return !t.empty(); }, std::chrono::seconds(5));
  EXPECT_EQ(after, "after\n");
}

}  // namespace
}  // namespace platform::asp
