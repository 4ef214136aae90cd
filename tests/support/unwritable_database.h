// A SQLite database whose folder cannot take the files a writer needs
// beside it (its -wal and -shm), as in a read-only data folder after a clean
// stop. Works also for root, whom folder permissions do not stop: every
// connection is closed first (the last one removes -wal and -shm), then the
// database file is renamed to a name so long that the same name with
// "-wal" or "-shm" appended exceeds the longest file name the file system
// takes, and the folder's Data Link file is pointed at it.
//
//   UnwritableDatabase ro(folder);   // a SQLite TestDataFolder
//
// The destructor closes the pool's sessions, gives the file its name back
// and restores the Data Link file. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ado/connection_pool.h"
#include "tests/support/test_database.h"

namespace orvel_test {

class UnwritableDatabase {
 public:
  explicit UnwritableDatabase(TestDataFolder& folder)
      : folder_(folder),
        original_(folder.path() + "/" + folder.alias() + ".sqlite"),
        // 252 characters: a valid name, but not with 4 more.
        long_name_(std::string(245, 'w') + ".sqlite") {
    folder_.conn().Close();
    platform::ado::ConnectionPool::Shared().Clear();
    EXPECT_FALSE(std::filesystem::exists(original_ + "-wal")) << "a connection is still open";
    std::filesystem::rename(original_, path());
    folder_.WriteFile(folder_.alias() + ".UDL", "[oledb]\r\nProvider=SQLite;Data Source=" + long_name_ + "\r\n");
  }
  ~UnwritableDatabase() {
    platform::ado::ConnectionPool::Shared().Clear();
    std::error_code ec;
    std::filesystem::rename(path(), original_, ec);
    folder_.WriteFile(folder_.alias() + ".UDL", folder_.udl_text());
  }
  UnwritableDatabase(const UnwritableDatabase&) = delete;
  UnwritableDatabase& operator=(const UnwritableDatabase&) = delete;

  // The database file under its long name.
  std::string path() const { return folder_.path() + "/" + long_name_; }

 private:
  TestDataFolder& folder_;
  std::string original_;
  std::string long_name_;
};

}  // namespace orvel_test
