// A settings file that can be read but not rewritten, for tests of what a
// failed rewrite does. Works also for root, whom folder permissions do not
// stop: the settings path becomes a symbolic link to a file whose name is so
// long that the temporary file a rewrite writes beside it ("." + name +
// ".XXXXXX") exceeds the longest file name the file system takes. The file
// lies in a folder of its own without write permission, which stops every
// other user as well.
//
//   UnwritableSettings ro(folder + "/Tavrin.ini", "[USERNAME]\nUSERNAME=Elm\n");
//
// The destructor puts a plain, writable file with the same text back in the
// link's place and removes the folder. Not thread-safe.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/aged_file.h"

namespace orvel_test {

class UnwritableSettings {
 public:
  UnwritableSettings(const std::string& path, const std::string& text)
      : path_(path), folder_(std::filesystem::path(path).parent_path() / "read-only") {
    std::filesystem::create_directory(folder_);
    // 254 characters: a valid name, but not with 8 more.
    target_ = folder_ / (std::string(250, 'r') + ".ini");
    { std::ofstream(target_, std::ios::binary) << text; }
    AgeFile(target_);
    ::chmod(folder_.c_str(), 0555);
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(target_, path_);
  }
  ~UnwritableSettings() {
    std::string text;
    {
      std::ifstream in(target_, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path_);
    { std::ofstream(path_, std::ios::binary) << text; }
    AgeFile(path_);
    ::chmod(folder_.c_str(), 0755);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  UnwritableSettings(const UnwritableSettings&) = delete;
  UnwritableSettings& operator=(const UnwritableSettings&) = delete;

  // The file the link points at.
  const std::filesystem::path& target() const { return target_; }

 private:
  std::string path_;
  std::filesystem::path folder_;
  std::filesystem::path target_;
};

}  // namespace orvel_test
