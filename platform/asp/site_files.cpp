#include "platform/asp/site_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include "platform/com/type_info.h"
#include "platform/os/change_watch.h"
#include "platform/os/folder.h"

namespace platform::asp {

namespace {

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && com::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// A name that may only name a file directly inside a folder.
bool PlainFileName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// False when the file cannot be read; `error` then says why, unless the
// file is simply not there (any more) or is not a file.
bool ReadWholeFile(const std::string& path, std::string& out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error && errno != ENOENT && errno != ENOTDIR) *error = std::strerror(errno);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error && errno != EISDIR) *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

std::string SiteListing::Find(std::string_view name) const {
  if (!PlainFileName(name)) return {};
  auto it = names_.find(Lower(name));
  return it == names_.end() ? std::string() : it->second;
}

SiteFiles::SiteFiles(std::string folder) : folder_(std::move(folder)), listing_(std::make_shared<SiteListing>()) {}

bool SiteFiles::StampOf(const std::string& path, Stamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp.size = st.st_size;
  stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.inode = st.st_ino;
  return true;
}

namespace {

constexpr long long kSettleNs = 2000000000LL;

long long RealNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

SiteFiles::Settling SiteFiles::Settle(const Stamp& stamp) {
  // A change keeps the stamp only when it is made within a tick of the
  // time the file already carries. A time in the future (a file copied
  // from a machine whose clock runs ahead, or touched so) is that far from
  // any change made now: the stamp holds until the clock comes near it.
  const long long now_ns = RealNowNs();
  if (now_ns - stamp.mtime_ns >= kSettleNs) return Settling{true, 0};
  if (stamp.mtime_ns - now_ns > kSettleNs) return Settling{true, stamp.mtime_ns - kSettleNs};
  return Settling{false, 0};
}

bool SiteFiles::Settled(Settling& settling, const Stamp& stamp) {
  if (!settling.settled) return false;
  if (settling.until_ns != 0 && RealNowNs() >= settling.until_ns) settling = Settle(stamp);
  return settling.settled;
}

std::shared_ptr<const SiteListing> SiteFiles::List() {
  ChangeWatch& watch = ChangeWatch::Shared();
  ChangeWatch::Seen seen = ChangeWatch::Seen::kUnknown;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Settled(listed_settled_, listed_)) {
      const ChangeWatch::Mark mark = listed_mark_;
      std::shared_ptr<const SiteListing> listing = listing_;
      lock.unlock();
      seen = watch.Check(mark);
      if (seen == ChangeWatch::Seen::kUnchanged) return listing;
    }
  }
  const ChangeWatch::Mark mark = watch.Take(folder_);
  Stamp now;
  if (!StampOf(folder_, now)) now = Stamp{};
  std::lock_guard<std::mutex> lock(mutex_);
  listed_mark_ = mark;
  if (seen == ChangeWatch::Seen::kChanged || !(now == listed_) || !Settled(listed_settled_, listed_) ||
      now.size < 0) {
    // The folder changed (or cannot be read): list it again. Sorted
    // listing, first spelling kept, so two names equal but for case
    // resolve as they always did.
    auto listing = std::make_shared<SiteListing>();
    std::vector<std::string> names = ListFolderFiles(folder_, "*");
    if (names.empty()) {
      // A folder that is there but cannot be read now (out of descriptors,
      // say) keeps the listing it had, and is listed again next time: an
      // empty one would answer 404 for every page until the folder changed.
      std::error_code ec;
      std::filesystem::directory_iterator probe(folder_, ec);
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        listed_settled_ = Settling{false, 0};
        return listing_;
      }
    }
    for (std::string& f : names) listing->names_.emplace(Lower(f), std::move(f));
    listing_ = std::move(listing);
    listed_ = now;
    listed_settled_ = Settle(now);
  }
  return listing_;
}

std::shared_ptr<const SiteFile> SiteFiles::Current(const std::string& name, const std::string& path) {
  ChangeWatch& watch = ChangeWatch::Shared();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end() || !Settled(it->second.settled, it->second.stamp)) return nullptr;
    const ChangeWatch::Mark mark = it->second.mark;
    std::shared_ptr<const SiteFile> file = it->second.file;
    lock.unlock();
    const ChangeWatch::Seen seen = watch.Check(mark);
    if (seen == ChangeWatch::Seen::kUnchanged) return file;
    // Changed, though perhaps with the same stamp: read it again.
    if (seen == ChangeWatch::Seen::kChanged) return nullptr;
  }
  // The mark is taken before the stat: a change after it shows in the mark
  // even when the stat still saw the old file.
  const ChangeWatch::Mark mark = watch.Take(path);
  Stamp now;
  if (!StampOf(path, now)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end() || !(it->second.stamp == now) || !Settled(it->second.settled, now)) return nullptr;
  it->second.mark = mark;
  return it->second.file;
}

std::shared_ptr<const SiteFile> SiteFiles::LoadIfCurrent(const std::string& name) {
  return Current(name, folder_ + "/" + name);
}

std::shared_ptr<const SiteFile> SiteFiles::Load(const std::string& name, std::string* error) {
  const std::string path = folder_ + "/" + name;
  if (auto kept = Current(name, path)) return kept;
  const ChangeWatch::Mark mark = ChangeWatch::Shared().Take(path);
  Stamp now;
  if (!StampOf(path, now)) return nullptr;
  // Read and parse outside the lock; two threads that both see a change
  // both read, and the later one's copy stays.
  auto file = std::make_shared<SiteFile>();
  file->name = name;
  std::string why;
  if (!ReadWholeFile(path, file->source, &why)) {
    // There, but not readable now (out of descriptors, say): not a 404.
    if (error && !why.empty()) *error = why;
    return nullptr;
  }
  file->is_page = EndsWithIgnoreCase(name, ".asp");
  if (file->is_page) file->parsed = ParsePageScript(file->source, file->steps, &file->parse_error);
  // A file rewritten while being read carries a stamp that no longer
  // matches; it is then read again on the next request.
  Stamp after;
  if (!StampOf(path, after) || !(after == now)) return file;
  std::lock_guard<std::mutex> lock(mutex_);
  files_[name] = Cached{now, Settle(now), mark, file};
  return file;
}

const char* DocumentContentType(std::string_view name) {
  if (EndsWithIgnoreCase(name, ".pdf")) return "application/pdf";
  if (EndsWithIgnoreCase(name, ".html") || EndsWithIgnoreCase(name, ".htm")) return "text/html";
  return "application/octet-stream";
}

std::string ResolveDocument(const std::string& folder, const std::vector<std::string>& segments) {
  if (folder.empty() || segments.empty()) return {};
  std::string path = folder;
  for (const std::string& s : segments) {
    if (!PlainFileName(s)) return {};
    path += "/" + s;
  }
  const std::string root = Canonical(folder);
  const std::string real = Canonical(path);
  if (root.empty() || real.empty()) return {};
  // Symbolic links are followed before the check: a link inside the folder
  // that points outside it serves nothing.
  if (real.size() <= root.size() + 1 || real.compare(0, root.size(), root) != 0 || real[root.size()] != '/') return {};
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return real;
}

}  // namespace platform::asp
