// The database layer's error: a failure of the layer or of a database (a
// connection that cannot be opened or has broken, a missing table or column,
// a failed statement). Messages carry the engine's reason, never a
// connection string or a password.
#pragma once

#include "platform/os/error.h"

namespace platform::ado {

class DatabaseError : public platform::Error {
 public:
  using platform::Error::Error;
};

// A database that stayed busy: a lock held by another writer was not
// released within the wait allowed (SQLite busy, PostgreSQL lock or
// statement timeout, deadlock, serialization failure). Nothing was written;
// the same request may succeed when tried again.
class DatabaseBusyError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A database that cannot be written: SQLite opened read-only because its
// folder cannot take the files a writer needs (see
// Connection::OpenDataLink), or a file that refuses writes. Nothing was
// written; reads go on working.
class DatabaseReadOnlyError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A database server that could not be reached: the connection was refused,
// timed out (the Data Link's connect_timeout bounds the whole attempt) or
// was turned away, before any statement ran or when a session whose link
// broke under a first read was made anew. The message is the engine's
// detail, which may name the server's host and port: for the operator's
// log, not for a visitor's page. Nothing was written.
class DatabaseUnreachableError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

}  // namespace platform::ado
