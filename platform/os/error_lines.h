// The process's error lines: one line each, for the operator, on stderr.
// Code below the host (the data layer, the core, the pages) writes them
// with WriteErrorLine. By default a line goes to stderr at once, as a tool
// wants it; a host that serves pages plugs in its own queue (see
// PlugErrorLines), so that no thread serving pages waits on stderr (a pipe
// nobody reads, a slow terminal).
//
// A component library carries its own copy of this layer; its page frame
// plugs in the queue that the host's scripting context offers (see
// scripting_context.h), so the library's lines share the host's queue and
// its bound.
//
// Thread safety: WriteErrorLine and PlugErrorLines may be called from any
// thread.
#pragma once

#include <string_view>

namespace platform {

// Where error lines go instead of stderr. Write must never wait on a
// descriptor.
class ErrorLineSink {
 public:
  // `line` ends with its new line.
  virtual void Write(std::string_view line) = 0;

 protected:
  ~ErrorLineSink() = default;
};

// From now on, error lines go to `sink`, which must live as long as the
// process; null sends them to stderr again.
void PlugErrorLines(ErrorLineSink* sink);

// Writes `line` (its new line included) to the plugged sink, or to stderr.
void WriteErrorLine(std::string_view line);

}  // namespace platform
