/*
 * Lists the regular files of a folder that match a pattern, and tells whether a folder holds a
 * given file. The second answer is remembered with a change mark, so repeated questions about an
 * unchanged file need no new stat.
 */
#include "platform/os/folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/os/change_watch.h"

namespace platform {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Falls back to a plain byte comparison when names differ only in case, so "A" and "a" have a
// fixed order whatever order the directory gives them in.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
    const unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

bool MatchesFilePattern(std::string_view name, std::string_view pattern) {
  // Greedy match with one backtrack point: linear in practice, no recursion.
  std::size_t n = 0, p = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first matches nothing; its place and the name position are kept for retries.
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and matching resumes after it. For "*.txt"
      // and "a.b.txt", the first "." matches, "t" fails on "b", and the star grows until it covers
      // "a.b".
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ListFolderFiles(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives an empty list, not an error.
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (MatchesFilePattern(name, pattern)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

bool FolderHasFile(const std::string& folder, const std::string& name) {
  // Only a single entry name is accepted, so the path names something directly in the folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  // Callers ask for the same few files on every request: a file found is
  // remembered with a watch on it, and looked at again only once the watch
  // reports a change (or cannot tell).
  static std::mutex mutex;
  static auto* found = new std::unordered_map<std::string, ChangeWatch::Mark>();
  ChangeWatch& watch = ChangeWatch::Shared();
  const std::string path = folder + "/" + name;
  {
    std::unique_lock<std::mutex> lock(mutex);
    auto it = found->find(path);
    if (it != found->end()) {
      // Copied before unlocking, since another thread may erase the entry during the check.
      const ChangeWatch::Mark mark = it->second;
      lock.unlock();
      if (watch.Check(mark) == ChangeWatch::Seen::kUnchanged) return true;
    }
  }
  // Taken before the stat, so a change made between the two counts against the mark instead of
  // going unnoticed.
  const ChangeWatch::Mark mark = watch.Take(path);
  struct stat st;
  const bool is_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::lock_guard<std::mutex> lock(mutex);
  if (!is_file) {
    // Absence is not remembered: a missing file is looked up again on each call.
    found->erase(path);
  } else {
    if (found->size() >= 1024) found->clear();  // a bound, should callers ask for many names
    (*found)[path] = mark;
  }
  return is_file;
}

}  // namespace platform
