// Makes a file written by a test look as an operator's file does: last
// modified a while ago. The host replaces a settings file only once it has
// been left alone for platform::kIniQuietPeriod (a write of it may be under
// way until then), so a test that writes Tavrin.ini and at once expects the
// host to stamp it or store a secret in it ages the file first.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orvel_test {

inline void AgeFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10), ec);
}

}  // namespace orvel_test
