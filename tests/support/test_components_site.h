// A private folder for a host test of its own: data/ with a registry that
// holds the small test component library (ORVEL_TEST_COMPONENTS, which the
// test executable defines), and an empty site/ for the test's pages.
// Removed when it goes.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/registry.h"

namespace orvel_test {

class TestComponentsSite {
 public:
  // Under the temporary folder, named `prefix`, the process id and a serial.
  explicit TestComponentsSite(const std::string& prefix) {
    static std::atomic<int> serial{0};
    root_ = std::filesystem::temp_directory_path() /
            (prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "site");
    registry_ = platform::com::RegistryPathIn((root_ / "data").string());
    void* lib = ::dlopen(ORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << ::dlerror();
    using RegisterFn = platform::com::HRESULT (*)(const char*, const char*);
    auto reg = reinterpret_cast<RegisterFn>(::dlsym(lib, "OrvelHostTestRegister"));
    EXPECT_EQ(reg(registry_.c_str(), std::filesystem::canonical(ORVEL_TEST_COMPONENTS).c_str()),
              platform::com::S_OK);
  }
  ~TestComponentsSite() { std::filesystem::remove_all(root_); }
  TestComponentsSite(const TestComponentsSite&) = delete;
  TestComponentsSite& operator=(const TestComponentsSite&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string site_folder() const { return (root_ / "site").string(); }
  const std::string& registry() const { return registry_; }
  void WritePage(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / "site" / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
  std::string registry_;
};

// The body the test components' Big method writes: numbered lines, cut to
// `bytes`.
inline std::string BigBody(size_t bytes) {
  std::string body;
  for (int line = 0; body.size() < bytes; ++line) body += "line " + std::to_string(1000000 + line) + "\n";
  body.resize(bytes);
  return body;
}

}  // namespace orvel_test
