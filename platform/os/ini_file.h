// INI-format settings files: "[section]" lines followed by "key=value"
// lines, as Windows profile files are written.
//
// Names of sections and keys are matched ignoring ASCII letter case; blanks
// around a section or key name do not count. A value is everything after
// the first "=" up to the end of its line, kept exactly as the file holds it
// (blanks included); callers that want a trimmed value trim it themselves.
// Lines starting with ";" are comments. When a section or key appears more
// than once, the first one counts.
//
// Thread safety: IniFile is an immutable snapshot and may be shared.
// The writers may be called from any thread; writers in this process are
// serialised, and each write re-reads the current file, so two writers of
// different keys never lose each other's key. The file is replaced through
// a temporary file in the same folder and a rename, so a reader in any
// process sees either the old or the new file, never a torn one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
 public:
  // The file at `path`, read once. A missing file gives an empty snapshot,
  // in which every key is missing; nullopt when the file exists but cannot
  // be read (no permission, not a regular file, a read error), so that a
  // caller never mistakes an unreadable file for one without its keys.
  static std::optional<IniFile> Load(const std::string& path);
  // The snapshot of an INI text already in memory.
  static IniFile Parse(std::string_view text);

  // The value of `key` in `section`; nullopt when the section or the key is
  // missing. A key present with nothing after "=" gives "".
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

 private:
  // One section header or one key line, in file order.
  struct Entry {
    std::string section;  // as written, trimmed
    std::string key;      // as written, trimmed; empty for a header
    std::string value;    // as written
    int section_no;       // which section header the line belongs to (1, 2, ...)
    bool header;
  };
  std::vector<Entry> entries_;
};

// The snapshot of the file at `path` as IniFile::Load gives it (nullptr
// where Load gives nullopt), taken only from a read that cannot be partial
// (IniReadSettled): one read whole (the same inode, size and modification
// time before and after the read, as many bytes as its size) of a file left
// alone for kIniQuietPeriod, or still as this process's own last write of
// it left it. While the file may be in the middle of a write (an operator
// rewriting it in place: truncated, then written in pieces), or was read
// while it changed, the last such snapshot of it is given instead; a file
// that vanishes or turns empty after it was read with its text is taken as
// missing or empty only once it has stayed so for kIniQuietPeriod (a file
// truncated in place may show its new size before its new modification
// time). With no snapshot yet (the first call for
// the path), the call waits for the file to settle, kIniQuietPeriod and a
// second at most; then a read that was at least whole is given (and checked
// again by the next call), one that never was gives nullptr.
//
// The file is read from disk only when it changed since the last call for
// the same path: its device, inode, size, modification time or change time
// differ, or it was last changed so shortly before it was read that its
// times cannot tell a later change of the same size (it is then looked at
// again until that has passed). Whether it changed is asked of a watch on it
// (see change_watch.h) and, where that cannot tell, of a stat; a file
// changed a moment ago is not read again until it has settled. A missing
// file is looked for on every call. Snapshots are shared and immutable; any
// thread may call.
std::shared_ptr<const IniFile> LoadIniFileCached(const std::string& path);

// How long a settings file must have been left alone before this process
// replaces it: one rewritten in place (truncated, then written in pieces,
// as an editor or cp does) shows its change in its modification time, and
// a write of it may be under way until this has passed.
inline constexpr std::chrono::milliseconds kIniQuietPeriod{2000};

// What a write of a settings file came to.
enum class IniWrite {
  kWritten,     // the file holds the value (it may have held it already)
  kAlreadySet,  // WriteIniValueChecked with `existing`: the key held a value; nothing written
  kUnsettled,   // the file may be in the middle of a write: nothing written; try again later
  kEmpty,       // the file is there and empty: it is never written back
  kFailed,      // the file cannot be read or written; the old file, if any, is left unchanged
};

// What one look (a stat) at a settings file saw: whether it was there and
// what tells one version of it from another. A write in place changes its
// size or modification time, a replacement its inode.
struct IniFileLook {
  bool exists = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0;  // since the epoch
  bool operator==(const IniFileLook&) const = default;
};

// Whether a read of a settings file may be taken for the file as its
// writer meant it, from the looks at the file just before and just after
// the read (of `bytes_read` bytes), at `now_ns` (since the epoch);
// `own_write` when the file read is as this process's last write of it left
// it. True when the file was missing and still is, or when it was read whole
// (the same inode, size and modification time before and after, and as many
// bytes as its size) and either was last modified at least kIniQuietPeriod
// ago (a time that far ahead counts too: a clock set back) or is
// `own_write`. The rule of both the cached reads and the writes below.
bool IniReadSettled(const IniFileLook& before_read, const IniFileLook& after_read, uint64_t bytes_read,
                    int64_t now_ns, bool own_write);

// The rule by which WriteIniValueChecked replaces a settings file it read,
// from the looks at the file just before and just after its read (of
// `bytes_read` bytes) and just before the rename, at `now_ns` (since the
// epoch); `own_write` when the file read is as this process's last write of
// it left it. kWritten when the replacement may go ahead, else what is
// given instead (kUnsettled, kEmpty). See WriteIniValueChecked.
IniWrite MayReplaceIniFile(const IniFileLook& before_read, const IniFileLook& after_read, uint64_t bytes_read,
                           const IniFileLook& before_rename, int64_t now_ns, bool own_write);

// Sets `key` of `section` to `value` in the file at `path` and keeps every
// other line as it was. A missing key is added at the end of its section, a
// missing section at the end of the file, a missing file is created. The
// value must not hold a line break (kFailed). The new file keeps the mode of
// the file it replaces; a file created is readable and writable by its
// owner only (0600).
//
// The file is replaced only from a read that cannot be partial:
//   - the file was read whole: the same inode, size and modification time
//     before and after the read, and as many bytes as its size;
//   - it is still that file at the moment of the replacement, checked just
//     before the rename (kUnsettled otherwise; a file missing when read is
//     created only while it is still missing);
//   - it was last modified at least kIniQuietPeriod ago, unless it is still
//     as this process's own last write of it left it (kUnsettled otherwise);
//   - it is not empty: an empty settings file is never replaced by one
//     holding the key alone (kEmpty; kUnsettled while it was emptied less
//     than kIniQuietPeriod ago, as by a writer whose text is still to come).
// Writers of this process and of other processes take turns (a lock on the
// file's folder), so no write loses another's key; a writer of the file
// that does not take part (an editor, cp) is not waited for but seen.
//
// When `existing` is not null and `key` of `section` already holds a value
// that is not empty, *existing receives it (as the file holds it) and
// nothing is written (kAlreadySet): the test and the write are one step for
// every writer that takes turns.
//
// When `error_number` is not null it receives, for kFailed, the system's
// error number of the step that failed (EACCES or EROFS for a folder that
// cannot be written, ENOSPC for a full disk), or 0 when no system call
// failed (a value with a line break, a link that cannot be followed); 0
// for every other result.
IniWrite WriteIniValueChecked(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view value, std::string* existing = nullptr,
                              int* error_number = nullptr);

// WriteIniValueChecked without `existing`: true when it gives kWritten.
bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

// WriteIniValueChecked with `existing`: true when it gives kWritten or
// kAlreadySet.
bool WriteIniValueUnlessSet(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value, std::string* existing);

// Whether the file at `path` looks whole now: it is missing, or it was last
// modified at least kIniQuietPeriod ago (or is as this process's own last
// write left it). A file that cannot be looked at is not.
bool IniFileSettled(const std::string& path);

}  // namespace platform
