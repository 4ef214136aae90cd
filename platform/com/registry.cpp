/*
 * Keeps registration data as a sorted in-memory map from keys to named values and moves it between
 * that map and a text file. Save writes what ToText renders; Load passes the file to FromText,
 * which fills a fresh registry and hands it over only when every line parsed. UpdateRegistryFile
 * wraps one load, edit and save in an exclusive file lock, so a writer that goes through it starts
 * from the previous writer's result. Key and name lookups ignore ASCII case by way of
 * IgnoreCaseLess.
 */
#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/os/environment.h"

namespace platform::com {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps keys and names fit for the line-based file form, where a newline would split an entry and
// "]" closes a key line. Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text,
// are not mistaken for control characters. An empty text passes, since "" names the default value.
bool ValidName(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ']' || c == '"') return false;
  }
  return true;
}

// The inverse of Unquote. Line breaks must be escaped because FromText splits the text at each
// newline before it looks at quotes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Reads a quoted text at line[pos]; leaves pos after the closing quote.
bool Unquote(std::string_view line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      // A backslash needs one of the four known escapes after it; at the end of the line or before
      // another character the text is refused, and `out` may then hold a part of it.
      if (++pos >= line.size()) return false;
      switch (line[pos]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
      }
    } else {
      out += c;
    }
  }
  return false;
}

// The character after the parent's length must be a backslash: "CLSID\X" is below "CLSID", but
// "CLSIDX\Y" is not. The size test keeps that index in range and also refuses "CLSID\", which has
// nothing after the separator.
bool IsBelow(std::string_view key, std::string_view parent) {
  if (key.size() <= parent.size() + 1 || key[parent.size()] != '\\') return false;
  IgnoreCaseLess less;
  std::string_view head = key.substr(0, parent.size());
  return !less(head, parent) && !less(parent, head);
}

// Reads errno, so callers build this text before they close or unlink anything, which could
// overwrite it.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool IgnoreCaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char x = Lower(a[i]), y = Lower(b[i]);
    // Compared as unsigned so that the order of bytes from 0x80 up does not depend on whether char
    // is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool Registry::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  if (key.empty() || !ValidName(key) || !ValidName(name)) return false;
  auto it = keys_.find(key);
  if (it == keys_.end()) it = keys_.emplace(std::string(key), Values{}).first;
  // Replaces an existing value, while a key or name already stored in another case keeps its first
  // spelling. The value itself is not checked, because Quote escapes what would break the file
  // form.
  it->second[std::string(name)] = std::string(value);
  return true;
}

std::optional<std::string> Registry::GetValue(std::string_view key, std::string_view name) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.find(name);
  if (v == it->second.end()) return std::nullopt;
  return v->second;
}

bool Registry::HasKey(std::string_view key) const {
  if (keys_.find(key) != keys_.end()) return true;
  // A key may exist only as part of a longer path: after setting just "TypeLib\X", "TypeLib" has
  // no entry of its own but still counts as present.
  for (const auto& kv : keys_) {
    if (IsBelow(kv.first, key)) return true;
  }
  return false;
}

// Walks the whole map because a key's subtree need not be contiguous: "A-B" sorts between "A" and
// "A\C". `key` must not view a key stored in this map, since erasing that entry would leave the
// view dangling for the rest of the loop.
void Registry::DeleteTree(std::string_view key) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    IgnoreCaseLess less;
    bool same = !less(it->first, key) && !less(key, it->first);
    if (same || IsBelow(it->first, key)) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> Registry::KeysBelow(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& kv : keys_) {
    if (IsBelow(kv.first, key)) out.push_back(kv.first);
  }
  return out;
}

std::string Registry::ToText() const {
  std::string out = "; Component registry (classes root)\n";
  for (const auto& [key, values] : keys_) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) {
      out += name.empty() ? std::string("@") : Quote(name);
      out += "=" + Quote(value) + "\n";
    }
  }
  return out;
}

bool Registry::FromText(std::string_view text, Registry& out, std::string* error) {
  Registry reg;
  std::string key;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    // Accepts files with CRLF line ends. A carriage return that belongs to a value is stored as an
    // escape, so it is not lost here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    auto fail = [&](const char* what) {
      if (error) *error = "registry line " + std::to_string(line_no) + ": " + what;
      return false;
    };
    if (line[0] == '[') {
      if (line.size() < 3 || line.back() != ']') return fail("expected [key]");
      key = std::string(line.substr(1, line.size() - 2));
      if (!ValidName(key)) return fail("bad key name");
      // Keeps a key that has no values, and lets a repeated heading continue the earlier key
      // instead of clearing it.
      reg.keys_.try_emplace(key);
      continue;
    }
    if (key.empty()) return fail("value outside a key");
    std::string name, value;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, pos, name)) {
      return fail("expected @ or a quoted name");
    }
    if (pos >= line.size() || line[pos] != '=') return fail("expected =");
    ++pos;
    if (!Unquote(line, pos, value) || pos != line.size()) return fail("expected a quoted value");
    reg.keys_[key][name] = value;
  }
  out = std::move(reg);
  return true;
}

bool Registry::Load(const std::string& path, Registry& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file counts as empty. Treating other failures the same way would let
    // UpdateRegistryFile replace an existing file with one holding just the new edit.
    if (errno == ENOENT) {
      out = Registry();
      return true;
    }
    if (error) *error = ErrnoText("cannot open registry", path);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read registry " + path;
    return false;
  }
  return FromText(text.str(), out, error);
}

// The temporary file sits beside the target because rename works only within one file system, and
// the process id keeps processes from sharing it. The data is flushed before the rename, so the
// target name is not switched to contents still waiting to be written.
bool Registry::Save(const std::string& path, std::string* error) const {
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  std::string text = ToText();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot create", tmp);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from `done`.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = ErrnoText("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    if (error) *error = ErrnoText("cannot flush", tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = ErrnoText("cannot replace", path);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool UpdateRegistryFile(const std::string& path, const std::function<bool(Registry&)>& edit, std::string* error) {
  // The lock is on a separate file because Save replaces the file at `path`; a lock on the old
  // file would not hold back a writer that opens the new one.
  std::string lock_path = path + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    if (error) *error = ErrnoText("cannot open", lock_path);
    return false;
  }
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      if (error) *error = ErrnoText("cannot lock", lock_path);
      ::close(lock);
      return false;
    }
  }
  Registry reg;
  bool ok = Registry::Load(path, reg, error);
  if (ok) {
    ok = edit(reg);
    // The general message is used only when `error` is still empty, so a reason written by `edit`
    // is kept.
    if (!ok && error && error->empty()) *error = "registry edit refused";
  }
  if (ok) ok = reg.Save(path, error);
  ::close(lock);  // releases the lock
  return ok;
}

std::string RegistryPathIn(const std::string& data_folder) {
  if (data_folder.empty()) return "registry.txt";
  if (data_folder.back() == '/') return data_folder + "registry.txt";
  return data_folder + "/registry.txt";
}

std::optional<std::string> DefaultRegistryPath() {
  // An empty variable counts as unset; RegistryPathIn would otherwise turn it into a file in the
  // current directory.
  auto home = platform::GetEnv("ORVELWEB_HOME");
  if (!home || home->empty()) return std::nullopt;
  return RegistryPathIn(*home);
}

}  // namespace platform::com
