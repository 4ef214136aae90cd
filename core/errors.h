// The core's one error mechanism: exceptions derived from OrvelError.
// Component methods catch them at their boundary and turn them into an
// HRESULT and an error description. Messages name the bad value and what
// was expected; they never carry a password or a connection string.
//
// OrvelError is the platform's root error type and EDatabaseError the
// database layer's own, so the errors that the database layer raises are
// caught here as they are, with no translation between the layers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ado/database_error.h"
#include "platform/os/error.h"

using OrvelError = platform::Error;

// A text that should have held a number, date or escape and does not.
class EConvertError : public OrvelError {
 public:
  using OrvelError::OrvelError;
};

// A failure of the database layer or of a database (connection, missing
// table or column, failed statement).
using EDatabaseError = platform::ado::DatabaseError;

// A database that stayed busy (see platform/ado/database_error.h); the
// same request may succeed when tried again.
using EDatabaseBusy = platform::ado::DatabaseBusyError;

// A database that cannot be written (see platform/ado/database_error.h);
// the pages that save answer it with their "cannot save" page.
using EDatabaseReadOnly = platform::ado::DatabaseReadOnlyError;

// A database server that could not be reached (see
// platform/ado/database_error.h); its message names the server and is for
// the operator's log only.
using EDatabaseUnreachable = platform::ado::DatabaseUnreachableError;

// A database alias refused before anything was opened: it is no plain file
// name, or the data folder holds no Data Link file of that name
// (core/bond_loader.h). Whether that is the visitor's error or the site's
// depends on where the alias came from; the caller decides.
class EAliasRefused : public EDatabaseError {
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
