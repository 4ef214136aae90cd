#include "tools/orvel_db/staged_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace orvel_db {

namespace {

// The data folder as an absolute path without a trailing separator, so that
// its parent and name are the folder's own.
fs::path Normalised(const fs::path& target) {
  fs::path p = fs::absolute(target).lexically_normal();
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

std::string Reason(int error) { return std::strerror(error); }

// rename without replacing: the place must be free.
void RenameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) {
    throw EFileError("cannot move " + from.string() + " to " + to.string() + ": " + Reason(error));
  }
#endif
  // A file system without RENAME_NOREPLACE: we hold the folder's lock, so
  // only someone other than orvel-db could take the place meanwhile.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    throw EFileError("cannot move " + from.string() + " to " + to.string() + ": " + Reason(EEXIST));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw EFileError("cannot move " + from.string() + " to " + to.string() + ": " + Reason(errno));
  }
}

bool IsDataLink(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".UDL";
}

// Refuses, before anything moves, a file of `from` whose place in `to` is
// taken (a folder on both sides is merged, its files replaced).
void CheckMerge(const fs::path& from, const fs::path& to, bool top) {
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    const fs::path there = to / e.path().filename();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(there, ec);
    if (!fs::exists(st)) continue;
    if (e.is_directory() && !e.is_symlink()) {
      if (!fs::is_directory(fs::status(there, ec))) {
        throw EFileError(there.string() + " is in the way (a folder is to be made there); nothing was moved");
      }
      CheckMerge(e.path(), there, false);
    } else if (top || fs::is_directory(st)) {
      throw EFileError(there.string() + " exists already; nothing was moved");
    }
  }
}

// Moves the contents of `from` into `to`, as CheckMerge allowed.
void Merge(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(from)) entries.push_back(e.path());
  for (const fs::path& p : entries) {
    const fs::path there = to / p.filename();
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec)) && fs::is_directory(fs::status(there, ec))) {
      Merge(p, there);
    } else if (fs::exists(fs::symlink_status(there, ec))) {
      if (::rename(p.c_str(), there.c_str()) != 0) {
        throw EFileError("cannot move " + p.string() + " to " + there.string() + ": " + Reason(errno));
      }
    } else {
      RenameNoReplace(p, there);
    }
  }
}

}  // namespace

StagedFolder::StagedFolder(const fs::path& target) : target_(Normalised(target)) {
  try {
    std::error_code ec;
    const fs::file_status st = fs::status(target_, ec);
    if (fs::exists(st) && !fs::is_directory(st)) throw EFileError("not a folder: " + target_.string());
    existed_ = fs::is_directory(st);
    const fs::path holder = existed_ ? target_ : target_.parent_path();
    if (!existed_ && !fs::is_directory(holder, ec)) {
      // The parents missing, outermost first; made now, removed on failure.
      std::vector<fs::path> missing;
      for (fs::path p = holder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
      }
      for (const fs::path& p : missing) {
        if (!fs::create_directory(p, ec) && ec) {
          throw EFileError("cannot make the folder " + p.string() + ": " + ec.message());
        }
        madeParents_.push_back(p);
      }
    }
    work_ = existed_ ? target_ / ".orvel-db-partial"
                     : holder / ("." + target_.filename().string() + ".orvel-db-partial");
    // The lock is the work folder's own: the data folder's is the settings
    // writers' (platform/os/ini_file.h), which a host must never wait for
    // while a run works.
    bool found = false;
    if (::mkdir(work_.c_str(), 0777) != 0) {
      if (errno != EEXIST) throw EFileError("cannot make the folder " + work_.string() + ": " + Reason(errno));
      found = true;
    }
    lockFd_ = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd_ < 0) throw EFileError("cannot open the folder " + work_.string() + ": " + Reason(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(lockFd_);
      lockFd_ = -1;
      if (error == EWOULDBLOCK) {
        throw EFileError("another orvel-db run is at work in " + work_.string() + "; try again when it is done");
      }
      throw EFileError("cannot lock the folder " + work_.string() + ": " + Reason(error));
    }
    if (found) {
      // We hold its lock: no run is writing there; a run cut short left it.
      // Emptied, not removed, so that the lock stays on the folder in use.
      for (const fs::directory_entry& e : fs::directory_iterator(work_)) {
        fs::remove_all(e.path(), ec);
        if (ec) {
          throw EFileError("cannot remove " + e.path().string() + ", left by a run that was cut short: " +
                           ec.message());
        }
      }
      leftoverRemoved_ = true;
    }
  } catch (...) {
    std::error_code ec;
    if (lockFd_ >= 0) {
      fs::remove_all(work_, ec);
      ::close(lockFd_);
      lockFd_ = -1;
    }
    for (auto it = madeParents_.rbegin(); it != madeParents_.rend(); ++it) fs::remove(*it, ec);
    throw;
  }
}

StagedFolder::~StagedFolder() {
  std::error_code ec;
  if (!committed_) {
    if (!work_.empty()) fs::remove_all(work_, ec);
    for (auto it = madeParents_.rbegin(); it != madeParents_.rend(); ++it) fs::remove(*it, ec);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

void StagedFolder::CheckCommit() const {
  if (existed_) {
    CheckMerge(work_, target_, true);
  } else if (fs::exists(fs::symlink_status(target_))) {
    throw EFileError(target_.string() + " exists already; nothing was moved");
  }
}

void StagedFolder::Commit() {
  if (!existed_) {
    RenameNoReplace(work_, target_);
  } else {
    CheckMerge(work_, target_, true);
    std::vector<fs::path> links;
    std::vector<fs::path> others;
    for (const fs::directory_entry& e : fs::directory_iterator(work_)) {
      (IsDataLink(e.path()) ? links : others).push_back(e.path());
    }
    for (const std::vector<fs::path>* group : {&others, &links}) {
      for (const fs::path& p : *group) {
        const fs::path there = target_ / p.filename();
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(p, ec)) && fs::is_directory(fs::status(there, ec))) {
          Merge(p, there);
        } else {
          RenameNoReplace(p, there);
        }
      }
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  committed_ = true;
  // The renames reach the disk with their folder.
  const fs::path holder = existed_ ? target_ : target_.parent_path();
  const int fd = ::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace orvel_db
