// The root of the system's one error mechanism: an exception with a message
// and an optional OLE result code. Every layer's own errors derive from it
// (the database layer's DatabaseError, the core's conversion, file and
// calculation errors), so a component boundary catches them all as one type.
// Messages name the bad value and what was expected; they never carry a
// password or a connection string.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int32_t hresult = 0)
      : std::runtime_error(message), hresult_(hresult) {}
  // The OLE result code the error carries, or 0 for "none" (the component
  // boundary then reports E_UNEXPECTED).
  int32_t hresult() const { return hresult_; }

 private:
  int32_t hresult_;
};

}  // namespace platform
