#include "platform/os/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/os/change_watch.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// What one line of the file is. `body` is the line without its line break.
struct LineInfo {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;       // section or key name, trimmed
  std::size_t value_at = 0;    // kKey: offset of the value in body
};

LineInfo Classify(std::string_view body) {
  LineInfo info;
  std::string_view s = body;
  std::size_t lead = 0;
  while (lead < s.size() && IsBlank(s[lead])) ++lead;
  s.remove_prefix(lead);
  if (s.empty() || s.front() == ';') return info;
  if (s.front() == '[') {
    const std::size_t close = s.find(']');
    info.kind = LineInfo::kSection;
    info.name = TrimBlanks(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return info;
  }
  const std::size_t eq = s.find('=');
  if (eq == std::string_view::npos) return info;
  const std::string_view key = TrimBlanks(s.substr(0, eq));
  if (key.empty()) return info;
  info.kind = LineInfo::kKey;
  info.name = key;
  info.value_at = lead + eq + 1;
  return info;
}

// The line without its "\n" or "\r\n".
std::string_view Body(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits text into lines that keep their line breaks; a leading UTF-8 byte
// order mark is kept with the first line but not seen by Classify.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view WithoutBom(std::string_view s, bool first) {
  if (first && s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  return s;
}

enum class ReadResult { kOk, kMissing, kFailed };

// Reads from `fd` to its end into `out`; false on a read error.
bool ReadAllFrom(int fd, std::string& out) {
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAllFrom(fd, out);
  ::close(fd);
  return ok ? ReadResult::kOk : ReadResult::kFailed;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

IniFileLook LookOf(const struct stat& st) {
  return IniFileLook{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A look at `path` now; a file that is not there gives exists false, one
// that cannot be looked at nullopt.
std::optional<IniFileLook> LookAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return LookOf(st);
  if (errno == ENOENT) return IniFileLook{};
  return std::nullopt;
}

int64_t NowNanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Replaces the file at `path` by `content` in one rename, so that no reader
// ever opens a half-written file; only while MayReplaceIniFile allows it at
// the last look before the rename (`may_replace`, given that look).
// `written` receives the new file's look.
IniWrite ReplaceFile(const std::string& path, std::string_view content, mode_t mode,
                     const std::function<IniWrite(const IniFileLook&)>& may_replace, IniFileLook* written,
                     int* error_number) {
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    *error_number = errno;
    return IniWrite::kFailed;
  }
  // The first failing step's error is the one kept: a full disk may show
  // only in the fsync or the close of what the writes took.
  int failed_with = 0;
  const auto step = [&failed_with](bool done) {
    if (!done && failed_with == 0) failed_with = errno != 0 ? errno : EIO;
    return done;
  };
  bool ok = step(WriteAll(fd, content));
  if (ok) ok = step(::fchmod(fd, mode) == 0);
  if (ok) ok = step(::fsync(fd) == 0);
  struct stat new_st;
  if (ok) ok = step(::fstat(fd, &new_st) == 0);
  if (!step(::close(fd) == 0)) ok = false;
  if (!ok) {
    ::unlink(tmpl.c_str());
    *error_number = failed_with;
    return IniWrite::kFailed;
  }
  // The last look before the rename: a writer that does not take turns (an
  // editor, cp) may have begun since the read.
  const std::optional<IniFileLook> now = LookAt(path);
  if (!now) *error_number = errno;
  const IniWrite verdict = now ? may_replace(*now) : IniWrite::kFailed;
  if (verdict != IniWrite::kWritten) {
    ::unlink(tmpl.c_str());
    return verdict;
  }
  int renamed = -1;
  if (now->exists) {
    renamed = ::rename(tmpl.c_str(), path.c_str());
  } else {
    // A file created since that look is not replaced either.
    renamed = ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) {
      ::unlink(tmpl.c_str());
      return IniWrite::kUnsettled;
    }
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::rename(tmpl.c_str(), path.c_str());
  }
  if (renamed != 0) {
    *error_number = errno;
    ::unlink(tmpl.c_str());
    return IniWrite::kFailed;
  }
  *written = LookOf(new_st);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the rename is already visible to readers
    ::close(dfd);
  }
  return IniWrite::kWritten;
}

std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// The look each settings file had when this process last replaced it, by
// the path written (guarded by WriteMutex). A file that still has it has not
// been written since, however recent its time: this process's writes of one
// file may follow each other at once.
std::unordered_map<std::string, IniFileLook>& OwnWrites() {
  static auto* writes = new std::unordered_map<std::string, IniFileLook>();
  return *writes;
}

// Guards OwnWrites, so that readers need not wait for a write under way.
std::mutex& OwnWritesMutex() {
  static std::mutex m;
  return m;
}

// Whether `look` is as this process's last write of `path` left it.
bool OwnWriteLocked(const std::string& path, const IniFileLook& look) {
  std::lock_guard<std::mutex> lock(OwnWritesMutex());
  const auto own = OwnWrites().find(path);
  return own != OwnWrites().end() && own->second == look;
}

void NoteOwnWrite(const std::string& path, const IniFileLook& look) {
  std::lock_guard<std::mutex> lock(OwnWritesMutex());
  OwnWrites()[path] = look;
}

// What one read of a settings file through one descriptor gave: its text,
// and looks at it just before and just after the read. A writer that does
// not take turns shows in a different size or time.
struct LookedRead {
  std::string text;
  IniFileLook before, after;
  // The mode a replacement gets: the file's own, or, for a file that is
  // created, its owner's only (a settings file may hold a secret).
  mode_t mode = 0600;
};

// Reads `path` into `out`; kMissing leaves `out` as a missing file's.
ReadResult ReadLooked(const std::string& path, LookedRead& out) {
  out = LookedRead{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat st, st_after;
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAllFrom(fd, out.text) &&
                    ::fstat(fd, &st_after) == 0;
  ::close(fd);
  if (!read) return ReadResult::kFailed;
  out.before = LookOf(st);
  out.after = LookOf(st_after);
  out.mode = st.st_mode & 07777;
  return ReadResult::kOk;
}

// Whether a read of `bytes_read` bytes between the looks `before_read` and
// `after_read` took the file whole: the same file, size and time on both
// sides of the read, and as many bytes as its size.
bool TookWhole(const IniFileLook& before_read, const IniFileLook& after_read, uint64_t bytes_read) {
  return after_read == before_read && bytes_read == before_read.size;
}

bool Quiet(const IniFileLook& look, int64_t now_ns) {
  // A time that far in the future is a clock set back, not a write under way.
  const int64_t quiet_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kIniQuietPeriod).count();
  const int64_t age_ns = now_ns - look.mtime_ns;
  return age_ns >= quiet_ns || age_ns <= -quiet_ns;
}

// The real path of a settings file: one reached through a symbolic link is
// rewritten where the link points, so the link itself survives. Empty when
// the link cannot be followed.
std::string RealPath(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? std::string() : resolved.string();
}

}  // namespace

std::optional<IniFile> IniFile::Load(const std::string& path) {
  std::string text;
  switch (ReadWholeFile(path, text)) {
    case ReadResult::kOk: return Parse(text);
    case ReadResult::kMissing: return IniFile();
    case ReadResult::kFailed: break;
  }
  return std::nullopt;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  const std::vector<std::string> lines = SplitLines(text);
  // Sections are numbered so that Read can stop at the first section of a
  // name even when a later one repeats it.
  std::string section;
  bool in_section = false;
  int section_no = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view body = WithoutBom(Body(lines[i]), i == 0);
    const LineInfo info = Classify(body);
    if (info.kind == LineInfo::kSection) {
      section = std::string(info.name);
      in_section = true;
      ++section_no;
      file.entries_.push_back({section, std::string(), std::string(), section_no, true});
    } else if (info.kind == LineInfo::kKey && in_section) {
      file.entries_.push_back(
          {section, std::string(info.name), std::string(body.substr(info.value_at)), section_no, false});
    }
  }
  return file;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  int wanted = 0;
  for (const Entry& e : entries_) {
    if (wanted == 0) {
      if (e.header && SameName(e.section, section)) wanted = e.section_no;
      continue;
    }
    if (e.section_no != wanted) break;
    if (!e.header && SameName(e.key, key)) return e.value;
  }
  return std::nullopt;
}

namespace {

// Writers in other processes (two hosts over one data folder) take turns on
// the folder that holds the settings file: the file itself is replaced on
// every write, so a lock on it would guard a file that is no longer there,
// and a lock file would be one more file in the data folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class CrossProcessLock {
 public:
  explicit CrossProcessLock(const std::string& path)
      : fd_(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~CrossProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  return WriteIniValueChecked(path, section, key, value, nullptr) == IniWrite::kWritten;
}

bool WriteIniValueUnlessSet(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value, std::string* existing) {
  const IniWrite result = WriteIniValueChecked(path, section, key, value, existing);
  return result == IniWrite::kWritten || result == IniWrite::kAlreadySet;
}

bool IniReadSettled(const IniFileLook& before_read, const IniFileLook& after_read, uint64_t bytes_read,
                    int64_t now_ns, bool own_write) {
  // A file missing when read is settled while it is still missing.
  if (!before_read.exists) return !after_read.exists;
  // Written while it was read: what was read may be any mix of the two.
  if (!TookWhole(before_read, after_read, bytes_read)) return false;
  // Changed a moment ago (emptied, or written in part): the rest of that
  // write may be still to come.
  return own_write || Quiet(before_read, now_ns);
}

IniWrite MayReplaceIniFile(const IniFileLook& before_read, const IniFileLook& after_read, uint64_t bytes_read,
                           const IniFileLook& before_rename, int64_t now_ns, bool own_write) {
  // A file missing when read is created only while it is still missing.
  if (!before_read.exists) return before_rename.exists ? IniWrite::kUnsettled : IniWrite::kWritten;
  if (!IniReadSettled(before_read, after_read, bytes_read, now_ns, own_write)) return IniWrite::kUnsettled;
  // An empty file left alone is the operator's, not a file without keys.
  if (before_read.size == 0) return IniWrite::kEmpty;
  // Written since the read.
  if (!(before_rename == before_read)) return IniWrite::kUnsettled;
  return IniWrite::kWritten;
}

bool IniFileSettled(const std::string& path) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  const std::string real_path = RealPath(path);
  if (real_path.empty()) return false;
  const std::optional<IniFileLook> look = LookAt(real_path);
  if (!look) return false;
  return !look->exists || OwnWriteLocked(real_path, *look) || Quiet(*look, NowNanos());
}

IniWrite WriteIniValueChecked(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view value, std::string* existing, int* error_number) {
  int unused_error = 0;
  int& failed_with = error_number != nullptr ? *error_number : unused_error;
  failed_with = 0;
  if (value.find_first_of("\r\n") != std::string_view::npos) return IniWrite::kFailed;
  if (TrimBlanks(key).empty() || TrimBlanks(key) != key) return IniWrite::kFailed;

  std::lock_guard<std::mutex> lock(WriteMutex());
  const std::string real_path = RealPath(path);
  if (real_path.empty()) return IniWrite::kFailed;

  const CrossProcessLock folder(real_path);
  LookedRead read;
  errno = 0;  // a file that is no regular file fails with no system error
  // Never wipe keys we could not read.
  if (ReadLooked(real_path, read) == ReadResult::kFailed) {
    failed_with = errno;
    return IniWrite::kFailed;
  }
  const std::string& text = read.text;
  const IniFileLook& before = read.before;
  const IniFileLook& after = read.after;
  const mode_t mode = read.mode;
  const bool own = before.exists && OwnWriteLocked(real_path, before);
  const auto may_replace = [&](const IniFileLook& at_rename) {
    return MayReplaceIniFile(before, after, text.size(), at_rename, NowNanos(), own);
  };
  // Judged once on the read (so that nothing is made of a partial one), and
  // again at the last look before the rename.
  if (const IniWrite first = may_replace(before); first != IniWrite::kWritten) return first;

  const std::string nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = SplitLines(text);
  const std::string new_line = std::string(key) + "=" + std::string(value) + nl;

  bool in_target = false;
  bool found_section = false;
  bool done = false;
  std::size_t insert_at = 0;  // after the last key line of the target section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string_view body = WithoutBom(Body(lines[i]), i == 0);
    const LineInfo info = Classify(body);
    if (info.kind == LineInfo::kSection) {
      if (in_target) break;  // end of the first matching section
      if (!found_section && SameName(info.name, section)) {
        in_target = found_section = true;
        insert_at = i + 1;
      }
    } else if (in_target && info.kind == LineInfo::kKey) {
      if (SameName(info.name, key)) {
        const std::string_view held = info.value_at <= body.size() ? body.substr(info.value_at) : std::string_view();
        if (existing != nullptr && !held.empty()) {
          *existing = std::string(held);
          return IniWrite::kAlreadySet;
        }
        if (held == value) return IniWrite::kWritten;  // nothing to change
        const std::size_t brk = lines[i].size() - Body(lines[i]).size();  // line-break length
        const std::size_t prefix = (Body(lines[i]).size() - body.size()) + info.value_at;
        lines[i] = lines[i].substr(0, prefix) + std::string(value) + lines[i].substr(lines[i].size() - brk);
        done = true;
      } else {
        insert_at = i + 1;
      }
    }
  }
  if (!done) {
    if (found_section) {
      if (insert_at > 0 && Body(lines[insert_at - 1]).size() == lines[insert_at - 1].size()) {
        lines[insert_at - 1] += nl;  // the last line had no line break
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    } else {
      if (!lines.empty() && Body(lines.back()).size() == lines.back().size()) lines.back() += nl;
      lines.push_back("[" + std::string(section) + "]" + nl);
      lines.push_back(new_line);
    }
  }

  std::string out;
  for (const std::string& l : lines) out += l;
  IniFileLook written;
  const IniWrite result = ReplaceFile(real_path, out, mode, may_replace, &written, &failed_with);
  if (result == IniWrite::kWritten) NoteOwnWrite(real_path, written);
  return result;
}

namespace {

struct FileStamp {
  bool missing = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// File times are kept at the file system's granularity (from a few
// milliseconds to two seconds); a file changed less than this before it was
// read may change again without its times showing it.
constexpr int64_t kRacyNanos = 2'000'000'000;

// What the cache keeps of one file: the last read of it that was whole and
// settled (IniReadSettled), and the stamp of the file that read came from.
struct CachedIni {
  FileStamp stamp;
  // The stamp is checked (a stat) on every call, not only when the watch
  // cannot tell: the file changed so shortly before it was read that its
  // times may not show a later change, or the file on disk is not the one
  // read (a write of it may be under way) and is to be read once settled.
  bool racy = true;
  ChangeWatch::Mark mark;
  std::shared_ptr<const IniFile> file;
  // When the file was first seen missing or empty after `file` was read
  // from it with its text: a file saved by removing it and writing it anew
  // is missing for a moment, and one truncated in place may show its new
  // size before its new modification time.
  std::optional<std::chrono::steady_clock::time_point> gone_since;
};

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, CachedIni>& Cache() {
  static auto* cache = new std::unordered_map<std::string, CachedIni>();
  return *cache;
}

// Whether the file `stamp` saw held any text.
bool HadText(const FileStamp& stamp) { return !stamp.missing && stamp.size > 0; }

// How long after a look at an empty file a second look tells whether it was
// in the middle of being truncated.
constexpr std::chrono::milliseconds kTruncateLook{10};

// How long the first read of a file waits for it to settle: as long as a
// writer waits before it draws a login secret.
constexpr std::chrono::milliseconds kFirstReadWait = kIniQuietPeriod + std::chrono::milliseconds(1000);

// Whether the file `look` saw is as this process's last write of `path` left it.
bool IsOwnWrite(const std::string& path, const IniFileLook& look) {
  if (!look.exists) return false;
  const std::string real_path = RealPath(path);
  return !real_path.empty() && OwnWriteLocked(real_path, look);
}

// Keeps `file` as the last settled read of `path` and gives it back.
std::shared_ptr<const IniFile> Keep(const std::string& path, const FileStamp& stamp, bool racy,
                                    const ChangeWatch::Mark& mark, std::shared_ptr<const IniFile> file) {
  std::lock_guard<std::mutex> lock(CacheMutex());
  Cache()[path] = CachedIni{stamp, racy, mark, file, std::nullopt};
  return file;
}

// Gives the last settled read of `path` for a while longer, checking the
// file again on the next call; nullptr when there is none.
std::shared_ptr<const IniFile> KeepPrevious(const std::string& path) {
  std::lock_guard<std::mutex> lock(CacheMutex());
  auto it = Cache().find(path);
  if (it == Cache().end()) return nullptr;
  it->second.racy = true;
  return it->second.file;
}

}  // namespace

std::shared_ptr<const IniFile> LoadIniFileCached(const std::string& path) {
  ChangeWatch& watch = ChangeWatch::Shared();
  ChangeWatch::Seen seen = ChangeWatch::Seen::kUnknown;
  {
    std::unique_lock<std::mutex> lock(CacheMutex());
    auto it = Cache().find(path);
    if (it != Cache().end() && !it->second.racy) {
      const ChangeWatch::Mark mark = it->second.mark;
      std::shared_ptr<const IniFile> file = it->second.file;
      lock.unlock();
      seen = watch.Check(mark);
      if (seen == ChangeWatch::Seen::kUnchanged) return file;
    }
  }
  // Taken before the stat, so a change after it shows in the mark.
  const ChangeWatch::Mark mark = watch.Take(path);
  FileStamp stamp;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    stamp = FileStamp{false, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
  } else if (errno == ENOENT || errno == ENOTDIR) {
    stamp.missing = true;
  } else {
    std::optional<IniFile> file = IniFile::Load(path);
    return file ? std::make_shared<const IniFile>(*std::move(file)) : nullptr;
  }
  bool have_previous = false;
  {
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto it = Cache().find(path);
    if (it != Cache().end()) {
      have_previous = true;
      CachedIni& cached = it->second;
      // A reported change is read even when the stamp looks the same.
      if (!cached.racy && cached.stamp == stamp && seen != ChangeWatch::Seen::kChanged) {
        cached.mark = mark;
        return cached.file;
      }
      // A file gone or emptied since it was read whole may be in the
      // middle of being saved anew: it counts as missing or empty once it
      // has stayed so a while.
      if ((stamp.missing || stamp.size == 0) && HadText(cached.stamp)) {
        const auto now = std::chrono::steady_clock::now();
        if (!cached.gone_since) cached.gone_since = now;
        if (now - *cached.gone_since < kIniQuietPeriod) {
          cached.racy = true;
          return cached.file;
        }
      } else if (HadText(stamp)) {
        cached.gone_since.reset();
      }
    }
  }
  // A file changed a moment ago, and not by this process, is not read at
  // all while an earlier read stands in for it: the stat above is all it
  // costs, as for any file changed so shortly before.
  if (have_previous && !stamp.missing) {
    const IniFileLook look{true, stamp.dev, stamp.ino, stamp.size, stamp.mtime_ns};
    if (!IniReadSettled(look, look, stamp.size, NowNanos(), IsOwnWrite(path, look))) {
      if (auto previous = KeepPrevious(path)) return previous;
    }
  }

  const auto give_up = std::chrono::steady_clock::now() + kFirstReadWait;
  for (;;) {
    LookedRead read;
    const ReadResult result = ReadLooked(path, read);
    if (result == ReadResult::kFailed) return nullptr;
    // Gone or emptied since the stat: the next call gives it the grace of a
    // file gone.
    if ((result == ReadResult::kMissing && !stamp.missing) ||
        (read.before.exists && read.before.size == 0 && HadText(stamp))) {
      if (auto previous = KeepPrevious(path)) return previous;
    }
    const int64_t now = NowNanos();
    const bool whole = TookWhole(read.before, read.after, read.text.size());
    const bool own = IsOwnWrite(path, read.before);
    const bool settled = IniReadSettled(read.before, read.after, read.text.size(), now, own);
    // A file found missing now that the stat saw (or the other way round)
    // is looked at again by the next call.
    const bool changed_since_stat = read.before.exists == stamp.missing;
    // An empty file that looks left alone may be one being truncated this
    // moment (its size shows before its time): a second look a moment later
    // tells. A file read with its text has no such moment: a write shows in
    // its time before its size.
    if (settled && read.before.exists && read.before.size == 0 && !own) {
      std::this_thread::sleep_for(kTruncateLook);
      const std::optional<IniFileLook> again = LookAt(path);
      if (!again || !(*again == read.before)) continue;
    }
    if (settled) {
      // The stamp was taken before the read: a change in between makes the
      // next call see a different stamp, or this one racy.
      const bool racy = changed_since_stat || stamp.missing ||
                        now - std::max(stamp.mtime_ns, stamp.ctime_ns) < kRacyNanos;
      return Keep(path, stamp, racy, mark, std::make_shared<const IniFile>(IniFile::Parse(read.text)));
    }
    // Read in the middle of a write: the last settled read stands in for it.
    if (auto previous = KeepPrevious(path)) return previous;
    // None yet (the first read since the start): the write is waited for a
    // moment; then what was read is used if it was at least read whole,
    // and checked again by the next call.
    if (std::chrono::steady_clock::now() >= give_up) {
      if (!whole) return nullptr;
      return Keep(path, stamp, true, mark, std::make_shared<const IniFile>(IniFile::Parse(read.text)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform
