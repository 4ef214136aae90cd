#include "platform/asp/access_log.h"

#include "platform/asp/log_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform::asp {

std::string LogSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogTime(std::chrono::system_clock::time_point at) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void LogError(const std::string& text) {
  std::string line = "orvel-host: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

AccessLog::~AccessLog() {
  Finish();
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool AccessLog::Open(const std::string& where, std::string* error) {
  if (where.empty()) return true;
  if (where == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  fd_ = ::open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (error) *error = "cannot open the access log " + where;
    return false;
  }
  own_ = true;
  return true;
}

void AccessLog::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on() || running_) return;
  running_ = true;
  finishing_ = false;
  writer_ = std::thread([this] { Work(); });
}

void AccessLog::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    finishing_ = true;
  }
  wake_.notify_one();
  writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

void AccessLog::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.size() + line.size() > kMaxPending) {
    ++dropped_;
    return;
  }
  pending_ += line;
  if (!running_) WriteOut(pending_);  // outside Run: at once
}

void AccessLog::Work() {
  std::string out;
  for (;;) {
    size_t dropped = 0;
    bool last;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finishing_; });
      out.swap(pending_);
      dropped = dropped_;
      dropped_ = 0;
      last = finishing_;
    }
    WriteOut(out);
    if (dropped > 0) LogError("access log behind, " + std::to_string(dropped) + " lines dropped");
    if (last) return;
  }
}

void AccessLog::WriteOut(std::string& text) {
  if (text.empty()) return;
  if (const int error = WriteAll(fd_, text)) {
    write_failures_.Failed(error, text.size());
  } else {
    write_failures_.Succeeded();
  }
  text.clear();
}

}  // namespace platform::asp
