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

// A PostgreSQL transaction that its host left without a statement for
// longer than the session's idle_in_transaction_session_timeout (the host
// was stopped or stalled in the middle of it): the server ended the session
// and rolled the transaction back, so that it held no other host's locks.
// Nothing of the transaction was written; the same request may succeed
// when tried again, on another connection (the session is not kept).
class DatabaseTransactionTimedOutError : public DatabaseBusyError {
 public:
  using DatabaseBusyError::DatabaseBusyError;
};

// A database that cannot be written: SQLite opened read-only because its
// folder cannot take the files a writer needs (see
// Connection::OpenDataLink), a file that refuses writes, or a disk that is
// full (SQLite then takes the whole transaction back). Nothing was
// written; reads go on working.
class DatabaseReadOnlyError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// A database server that could not be reached: the connection was refused,
// timed out (the Data Link's connect_timeout bounds the whole attempt) or
// was turned away, before any statement ran or when a session whose link
// broke under a read was made anew; or the server ended the connection (a
// shutdown, a restart, a terminated backend) under a statement that could
// not be run again (see Session::Run). The message is the engine's detail,
// which may name the server's host and port: for the operator's log, not
// for a visitor's page. Nothing was written, except that a write (or a
// COMMIT) under which the link broke may have taken effect; its message
// says so.
class DatabaseUnreachableError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

}  // namespace platform::ado
