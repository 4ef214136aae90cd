// A settings file on a full disk, for tests of what a failed rewrite does
// there: the settings path becomes a symbolic link to a file on a small
// file system of its own (tmpfs), which is then filled to the last byte, so
// that the temporary file a rewrite writes beside the file fails with
// ENOSPC, as on a full disk. Reads go on.
//
//   FullSettingsDisk full(folder + "/Tavrin.ini", "[USERNAME]\nUSERNAME=Elm\n");
//   if (!full.mounted()) GTEST_SKIP() << full.why();
//
// Mounting needs the privilege to mount (CAP_SYS_ADMIN): without it
// mounted() is false, why() says so and the settings path is left as it
// was. The destructor puts a plain, writable file with the file's text back
// in the link's place, unmounts the file system and removes its folder.
// Not thread-safe.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/aged_file.h"

namespace orvel_test {

class FullSettingsDisk {
 public:
  FullSettingsDisk(const std::string& path, const std::string& text)
      : path_(path), folder_(std::filesystem::path(path).parent_path() / "full-disk") {
    std::filesystem::create_directory(folder_);
    if (::mount("orvel-test-full", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      why_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
             "); the full disk needs the privilege to mount";
      std::filesystem::remove(folder_);
      return;
    }
    mounted_ = true;
    target_ = folder_ / "Tavrin.ini";
    { std::ofstream(target_, std::ios::binary) << text; }
    AgeFile(target_);
    Fill();
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(target_, path_);
  }
  ~FullSettingsDisk() {
    if (!mounted_) return;
    std::string text;
    {
      std::ifstream in(target_, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path_);
    { std::ofstream(path_, std::ios::binary) << text; }
    AgeFile(path_);
    ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(folder_, ec);
  }
  FullSettingsDisk(const FullSettingsDisk&) = delete;
  FullSettingsDisk& operator=(const FullSettingsDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // The file the link points at.
  const std::filesystem::path& target() const { return target_; }

 private:
  // Writes a filler file until the file system has no byte left.
  void Fill() {
    std::FILE* filler = std::fopen((folder_ / "filler").c_str(), "wb");
    if (filler == nullptr) return;
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    // The last partial block.
    while (std::fwrite("f", 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }

  std::string path_;
  std::filesystem::path folder_;
  std::filesystem::path target_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orvel_test
