// The core's one error mechanism: exceptions derived from OrvelError.
// Component methods catch them at their boundary and turn them into an
// HRESULT and an error description. Messages name the bad value and what
// was expected; they never carry a password or a connection string.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

class OrvelError : public std::runtime_error {
 public:
  explicit OrvelError(const std::string& message, int32_t hresult = 0)
      : std::runtime_error(message), hresult_(hresult) {}
  // The OLE result code the error carries, or 0 for "none" (the component
  // boundary then reports E_UNEXPECTED).
  int32_t hresult() const { return hresult_; }

 private:
  int32_t hresult_;
};

// A text that should have held a number, date or escape and does not.
class EConvertError : public OrvelError {
 public:
  using OrvelError::OrvelError;
};

// A failure of the database layer or of a database (connection, missing
// table or column, failed statement).
class EDatabaseError : public OrvelError {
 public:
  using OrvelError::OrvelError;
};

// A database that stayed busy: a lock held by another writer was not
// released within the wait allowed (SQLite busy, PostgreSQL lock or
// statement timeout, deadlock). Nothing was written; the same request may
// succeed when tried again.
class EDatabaseBusy : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A failure reading or writing a file of the data folder.
class EFileError : public OrvelError {
 public:
  using OrvelError::OrvelError;
};

// A value loaded from the database or the request that a calculation cannot
// use (a period out of the schedule's range, a zero divisor), or a
// calculation that does not converge.
class ECalcError : public OrvelError {
 public:
  using OrvelError::OrvelError;
};

// A value of the request (query string, form or cookie) that does not
// convert to what the page needs: the visitor's bad input, not a failure of
// the page. The page frame answers it with an HTTP 400 page that names the
// field and the value. Raised where request values are converted; a stored
// value that does not convert stays an EConvertError.
class ERequestValueError : public EConvertError {
 public:
  ERequestValueError(std::string field, std::string value, const std::string& message)
      : EConvertError(message), field_(std::move(field)), value_(std::move(value)) {}
  // The request field (or cookie) named, as the page reads it.
  const std::string& field() const { return field_; }
  // The value as received.
  const std::string& value() const { return value_; }

 private:
  std::string field_;
  std::string value_;
};
