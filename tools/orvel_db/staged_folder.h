// A data folder made whole or not at all, for orvel-db's create and
// create-demo. Everything is written into a work folder first; Commit puts
// it in place with renames, so a run that fails or is killed before then
// leaves the data folder as it was.
//
//  - A data folder that does not exist yet is made in a work folder beside
//    it, "<parent>/.<name>.orvel-db-partial", which Commit renames to the
//    data folder: the folder appears whole, or not at all. Missing parent
//    folders are made, and removed again (when still empty) on failure.
//  - In an existing data folder the work folder is
//    "<folder>/.orvel-db-partial"; Commit moves its files into the folder,
//    the Data Link files (*.UDL) last, so an alias's Data Link file appears
//    only once its database and everything beside it are in place. A
//    subfolder that exists on both sides (docs/) is merged, file by file; a
//    file of the work folder that the data folder holds already is refused
//    before anything moves.
//
// The work folder is locked (flock) while a run works, so two runs never
// build one data folder at once: the second fails at once, naming it. A
// work folder that a run finds unlocked was left by a run that was cut
// short (killed, or the machine stopped); it is emptied and used again, and
// leftoverRemoved() says so. The data folder itself is not locked: the host
// takes turns on it with other writers of its settings file.
//
// The files keep the paths they were written under inside the work folder:
// a Data Link file names its SQLite database relative to its own folder, so
// the renames leave it pointing at the same file. Renames do not cross file
// systems: the work folder is on the data folder's own.
#pragma once

#include <filesystem>
#include <vector>

namespace orvel_db {

class StagedFolder {
 public:
  // Makes the work folder and takes its lock. Throws EFileError when the
  // target is a file, another run holds the lock, or a folder cannot be
  // made.
  explicit StagedFolder(const std::filesystem::path& target);
  // Without Commit: removes the work folder and the parent folders this
  // run made. Releases the lock.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // The data folder as given (made absolute).
  const std::filesystem::path& target() const { return target_; }
  // Where the run writes: the work folder.
  const std::filesystem::path& work() const { return work_; }
  // Whether the data folder existed when the run started.
  bool targetExisted() const { return existed_; }
  // Whether a work folder left by a cut-short run was removed.
  bool leftoverRemoved() const { return leftoverRemoved_; }

  // Throws EFileError when a file is in the way of Commit; for a run that
  // must know before it commits something else (a database transaction).
  void CheckCommit() const;
  // Puts the work folder's files in place (above). Throws EFileError, with
  // nothing moved, when a file is in the way.
  void Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path work_;
  std::vector<std::filesystem::path> madeParents_;  // outermost first
  int lockFd_ = -1;
  bool existed_ = false;
  bool leftoverRemoved_ = false;
  bool committed_ = false;
};

}  // namespace orvel_db
