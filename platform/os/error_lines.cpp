#include "platform/os/error_lines.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

std::atomic<ErrorLineSink*> g_sink{nullptr};

}  // namespace

void PlugErrorLines(ErrorLineSink* sink) { g_sink.store(sink, std::memory_order_release); }

void WriteErrorLine(std::string_view line) {
  if (ErrorLineSink* sink = g_sink.load(std::memory_order_acquire)) return sink->Write(line);
  // One write for the whole line, so that lines of several threads do not
  // mix.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // stderr closed or failing: the line is lost
    }
  }
}

}  // namespace platform
