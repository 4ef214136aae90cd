// Connection: one open database, SQLite (the embedded default) or
// PostgreSQL. The page components reach a database through a Data Link
// file; tools and tests may open one directly.
//
// Thread safety: a connection (and every Table over it) belongs to one
// thread at a time; separate connections share nothing but immutable data,
// so pages may run in parallel, each with its own connection.
//
// Errors: DatabaseError. No message carries a connection string or a
// password.
#pragma once

#include <memory>
#include <string>

#include "platform/ado/session.h"
#include "platform/ado/value.h"

namespace platform::ado {

struct DataLink;
class ConnectionPool;

struct OpenOptions {
  // SQLite: create the database file when it is missing (the create-database
  // tool). Off by default: a Data Link that names a missing file is an error.
  bool create_if_missing = false;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the database that the Data Link file at `udl_path` describes
  // (closing an open one first). Providers:
  //  - "SQLite": "Data Source" is a database file given relative to the
  //    folder that holds the Data Link file (subfolders allowed). An absolute
  //    path, a drive, a ".." part or an empty name is refused. The database
  //    is put in WAL mode, which needs its -wal and -shm files beside it.
  //    When they cannot be made (the folder cannot be written) the existing
  //    database is opened read-only instead: immutable when it is in WAL
  //    mode and no -wal file (or an empty one) is there (nobody who cannot
  //    write one can change it; should the file change, or a -wal file be
  //    written beside it, all the same, the session stops being Healthy),
  //    else through the files a writer left, or with its locks as usual in
  //    rollback mode. So is a database file that this process may not write
  //    (write-protected), whatever its folder allows, and one whose disk is
  //    too full for its -shm file. Reads work; every write fails with
  //    DatabaseReadOnlyError, as does a write that finds the disk full. A
  //    read-only session is Healthy for 30 s at most, so that a pool tries
  //    to write again once the folder or the file allows it. stderr is told
  //    once per database file (for a full disk, again when it is full again
  //    after a write went through).
  //  - "PostgreSQL": the other keys go to libpq as connection keywords
  //    (host, port, dbname, user, password, options, sslmode, ...); the OLE DB
  //    names "Data Source", "Initial Catalog" and "User ID" stand for host,
  //    dbname and user; "Persist Security Info" is ignored. Every session
  //    stands at most idle_in_transaction_session_timeout (the Data Link
  //    key, in milliseconds; one minute by default, 0 for the server's own
  //    setting) inside a transaction without a statement: past that the
  //    server ends it, and its next statement fails with
  //    DatabaseTransactionTimedOutError (see Session::Run).
  // Any other provider, or a missing one, is an error that names it.
  void OpenDataLink(const std::string& udl_path, const OpenOptions& options = {});

  // The same from an already parsed Data Link; `data_folder` is the folder
  // relative to which an SQLite "Data Source" is taken.
  void OpenDataLink(const DataLink& link, const std::string& data_folder,
                    const OpenOptions& options = {});

  // As OpenDataLink(udl_path), with a session taken from `pool` (nullptr:
  // ConnectionPool::Shared()); Close gives it back. With a session decorator
  // set, a new session is opened instead and closed by Close, as by
  // OpenDataLink. See connection_pool.h for when the file is read again and
  // which sessions are kept.
  void OpenPooled(const std::string& udl_path, const OpenOptions& options = {},
                  ConnectionPool* pool = nullptr);

  // Opens the SQLite database file `path` as given (tools and tests).
  void OpenSQLite(const std::string& path, const OpenOptions& options = {});

  // Opens a PostgreSQL database from a libpq connection string (tools and
  // tests), with the same idle limit unless the string gives its own
  // "options".
  void OpenPostgreSQL(const std::string& conninfo);

  // Closes the database, or gives a pooled session back (rolling back an
  // open transaction first; a session whose rollback fails is closed); no
  // effect when closed. Tables over the connection must be closed first
  // (their reads fail afterwards).
  void Close();

  bool IsOpen() const { return session_ != nullptr; }
  Engine engine() const;  // precondition: IsOpen()

  // Every later open wraps its new session with `decorator` (nullptr: none).
  // Meant for fault injection; see fault_session.h.
  void SetSessionDecorator(SessionDecorator decorator);

  // Runs one statement (DDL or DML) with bound parameters; returns the rows
  // changed. Precondition: IsOpen().
  int64_t Execute(const std::string& sql, const std::vector<Value>& params = {});

  // Transactions: Begin, then Commit or Rollback. Not nested.
  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  // The open session. Precondition: IsOpen() (else DatabaseError).
  Session& session();

  // Session::ChangeStamp of a session taken from a pool (OpenPooled), with
  // the Data Link text it was opened under, so that a stamp never stands
  // for two databases; "" for any other connection, and inside a
  // transaction. Precondition: IsOpen().
  std::string ChangeStamp();

 private:
  void Attach(std::unique_ptr<Session> session);

  std::unique_ptr<Session> session_;
  SessionDecorator decorator_;
  bool in_transaction_ = false;
  // The pool the session came from (nullptr: our own), and what it needs
  // to take it back.
  ConnectionPool* pool_ = nullptr;
  std::string pool_key_;
  uint64_t pool_generation_ = 0;
};

// Rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace platform::ado
