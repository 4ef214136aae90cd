/*
 * Copies an environment variable into an owned string, keeping unset distinct from empty.
 */
#include "platform/os/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace platform
