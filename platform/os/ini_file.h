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
// WriteIniValue may be called from any thread; writers in this process are
// serialised, and each write re-reads the current file, so two writers of
// different keys never lose each other's key. The file is replaced through
// a temporary file in the same folder and a rename, so a reader in any
// process sees either the old or the new file, never a torn one.
#pragma once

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
// where Load gives nullopt), read from disk only when the file changed since
// the last call for the same path: its device, inode, size, modification
// time or change time differ, or it was last changed so shortly before it
// was read that its times cannot tell a later change of the same size (it
// is then read again until that has passed). Whether it changed is asked
// of a watch on it (see change_watch.h) and, where that cannot tell, of a
// stat. A missing file is looked for on every call. Snapshots are shared and immutable; any thread may call.
std::shared_ptr<const IniFile> LoadIniFileCached(const std::string& path);

// Sets `key` of `section` to `value` in the file at `path` and keeps every
// other line as it was. A missing key is added at the end of its section, a
// missing section at the end of the file, a missing file is created. The
// value must not hold a line break. Returns false when the file cannot be
// written (the old file, if any, is then left unchanged).
//
// Writers of this process and of other processes take turns (a lock on the
// file's folder), so no write loses another's key.
bool WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

// As WriteIniValue, except when `key` of `section` already holds a value
// that is not empty: then *existing receives it (as the file holds it) and
// nothing is written. The test and the write are one step for every writer
// of the file, in any process. Returns false when the file cannot be read
// or written.
bool WriteIniValueUnlessSet(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value, std::string* existing);

}  // namespace platform
