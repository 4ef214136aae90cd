// The files the host serves from disk: the host pages of the site folder,
// kept in memory with their parsed script and re-read when they change, and
// the documents under a documents folder.
//
// Thread safety: a SiteFiles may be shared by any number of threads.
// ResolveDocument is a pure function over the file system.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/asp/page_script.h"
#include "platform/asp/work_kind.h"
#include "platform/os/change_watch.h"

namespace platform::asp {

// One file of the site folder as last read.
struct SiteFile {
  std::string name;    // as it is spelled in the folder
  std::string source;  // the whole file
  // ".asp" files: the parsed page, or `parse_error` when it does not parse.
  bool is_page = false;
  bool parsed = false;
  std::vector<PageStep> steps;
  std::string parse_error;
  // What the host learns of the page's runs, by method: GET and HEAD,
  // and POST (see work_kind.h).
  mutable WorkKind read_kind;
  mutable WorkKind post_kind;
  WorkKind& kind(bool post) const { return post ? post_kind : read_kind; }
};

// The record of `file`'s runs by method, keeping the whole file alive.
inline std::shared_ptr<WorkKind> KindOf(const std::shared_ptr<const SiteFile>& file, bool post) {
  return std::shared_ptr<WorkKind>(file, &file->kind(post));
}

// The names of the files directly in the site folder, as listed at one
// moment. Immutable: may be shared by any number of threads.
class SiteListing {
 public:
  // The name of the file that matches `name` ignoring case, "" when none
  // does or `name` cannot name such a file (empty, starting with ".",
  // holding "/", "\" or a control character).
  std::string Find(std::string_view name) const;

 private:
  friend class SiteFiles;
  std::unordered_map<std::string, std::string> names_;  // lower-cased -> spelled
};

// The site folder's listing and files. The listing is read again when the
// folder's modification time changes (a file added, removed or renamed);
// a file is read and parsed again when its size, modification time or
// inode changes. A listing or file is checked by a stat of the folder or
// file, or, while a watch on it (see change_watch.h) reports no change, not
// at all. File times are coarse (a clock tick), so a change
// made within the same tick as the last read would keep its stamp: a
// listing or file whose modification time lies less than two seconds from
// the clock (before or after it) is read again on every look-up until the
// clock is further away. A time further in the future is trusted until
// the clock comes within two seconds of it.
class SiteFiles {
 public:
  explicit SiteFiles(std::string folder);

  // The folder's listing as it is now; never null (empty when the folder
  // cannot be read).
  std::shared_ptr<const SiteListing> List();

  // The file `name` (as the listing's Find returned it), nullptr when it cannot be read:
  // when it is there and reading it failed (out of descriptors, say), `error` (when
  // given) says why (the system's message); it stays empty when the file is not there.
  // The returned object stays valid and unchanged while held.
  std::shared_ptr<const SiteFile> Load(const std::string& name, std::string* error = nullptr);

  // The file `name` when the copy in memory is still the file on disk,
  // else nullptr; never reads the file (cheap enough for an event loop).
  std::shared_ptr<const SiteFile> LoadIfCurrent(const std::string& name);

 private:
  struct Stamp {
    off_t size = -1;
    long long mtime_ns = -1;
    ino_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  // Whether a stamp is far enough from the clock to be trusted next time:
  // settled, and when it lies ahead, until when (real time in nanoseconds;
  // 0: for good).
  struct Settling {
    bool settled = false;
    long long until_ns = 0;
  };
  static bool StampOf(const std::string& path, Stamp& stamp);
  // How far a stamp read now may be trusted.
  static Settling Settle(const Stamp& stamp);
  // Whether `stamp` may be trusted now; looks at the clock only for a
  // stamp that lay ahead of it (and settles `settling` again once the clock
  // has come near).
  static bool Settled(Settling& settling, const Stamp& stamp);
  // The kept copy of `name` at `path` when it is still the file on disk.
  std::shared_ptr<const SiteFile> Current(const std::string& name, const std::string& path);

  const std::string folder_;
  std::mutex mutex_;
  Stamp listed_;                                       // guarded by mutex_
  Settling listed_settled_;                            // guarded by mutex_
  ChangeWatch::Mark listed_mark_;                      // guarded by mutex_
  std::shared_ptr<const SiteListing> listing_;         // guarded by mutex_
  struct Cached {
    Stamp stamp;
    Settling settled;
    ChangeWatch::Mark mark;
    std::shared_ptr<const SiteFile> file;
  };
  std::unordered_map<std::string, Cached> files_;  // guarded by mutex_
};

// The content type a document is served with, from its extension (case
// ignored): ".pdf" "application/pdf", ".html" and ".htm" "text/html",
// anything else "application/octet-stream".
const char* DocumentContentType(std::string_view name);

// The file under `folder` that the URL path segments `segments` (each
// already percent-decoded) name, as a canonical path; "" when they name
// nothing that may be served: a segment empty, ".", "..", starting with
// ".", or holding "/", "\" or a control character; a path that does not
// exist or is not a regular file; or a path that leaves the folder once
// symbolic links are followed.
std::string ResolveDocument(const std::string& folder, const std::vector<std::string>& segments);

}  // namespace platform::asp
