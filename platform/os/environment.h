// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of the variable, or nullopt when it is not set. A variable set
// to the empty text gives "".
std::optional<std::string> GetEnv(const std::string& name);

}  // namespace platform
