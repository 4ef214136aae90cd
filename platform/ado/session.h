// Session: the engine-facing side of a connection. One SQLite database
// handle or one libpq connection; the datasets talk to it only through
// these calls, which is also where tests interpose faults (see
// fault_session.h).
//
// SQL text written for a session uses $1, $2, ... for parameters, each
// number used once and in order, and double-quoted identifiers; both engines
// accept it. Values are always bound, never spliced into the text.
//
// Thread safety: a session belongs to one connection and is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ado/value.h"

namespace platform::ado {

using Row = std::vector<Value>;

// What the database says of one column of an existing table.
struct ColumnInfo {
  std::string name;  // as the database spells it
  bool not_null = false;
};

class Session {
 public:
  virtual ~Session() = default;

  virtual Engine engine() const = 0;

  // Runs one statement with `params` bound and appends the rows it returns
  // (each with one value per result column) to *rows (may be nullptr when
  // the statement returns none). Returns the number of rows changed by an
  // INSERT, UPDATE or DELETE (0 otherwise). Fails with DatabaseError, whose
  // message carries the engine's reason (never the connection string).
  // A PostgreSQL link that the server ended is made anew for a statement
  // that cannot have changed anything (a read, SET, BEGIN) run outside a
  // transaction, which then runs once more; any other statement under such
  // a link fails with DatabaseUnreachableError, and so does every statement
  // of a transaction that went with the link until its ROLLBACK (which then
  // has nothing to do). When the server ended the link because the session
  // stood inside its transaction without a statement past its idle limit
  // (idle_in_transaction_session_timeout), those fail with
  // DatabaseTransactionTimedOutError instead. A SQLite disk that is full
  // fails with DatabaseReadOnlyError. A ROLLBACK with no transaction open
  // (SQLite took it back itself after a failure) does nothing.
  virtual int64_t Run(const std::string& sql, const std::vector<Value>& params,
                      std::vector<Row>* rows) = 0;

  // Appends `rows` to table `table` (its name as SQL, quoted), each row one
  // value per column of `columns` (quoted names, in that order), and reads
  // nothing back; for a writer of many rows inside one transaction. Values
  // go as bound parameters would: a text into a text column, a number into
  // a number or boolean column, "YYYY-MM-DD" into a date column; the caller
  // converts them to the column's type (the datasets' Coerce) and cuts
  // texts to the column's size. This default runs multi-row INSERTs through
  // Run; SQLite runs one kept single-row insert per row, PostgreSQL copies
  // the rows in (COPY ... FROM STDIN). Fails with DatabaseError as Run does;
  // the rows written before a failure go only with the transaction.
  virtual void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<Row>& rows);

  // The columns of table `table` (its name matched without regard to letter
  // case), in the table's order; `actual_name` receives the table's own
  // spelling. An empty result means the table does not exist.
  //
  // A session reads a table's description from the database once and keeps
  // it; a statement of its own that changes the schema (CREATE, ALTER, DROP),
  // a failed statement and a schema change that Refresh sees drop what it
  // kept.
  virtual std::vector<ColumnInfo> DescribeTable(const std::string& table,
                                                std::string* actual_name) = 0;

  // False when the session must not be used again: its link to the database
  // is known to be broken (the server ended it, the socket closed), it stands
  // inside a transaction that nobody will finish, or (SQLite) its database
  // file has been replaced. Never fails; a cheap check, no round trip to a
  // server.
  virtual bool Healthy() { return true; }

  // Called when a pooled session is handed to its next user: catches up with
  // schema changes made by other connections since it was last used.
  virtual void Refresh() {}

  // A text that stays the same only while nothing has been committed to the
  // database since it was given out, by this connection or any other (in
  // this process or another): a commit made after one call makes every
  // later call, on any session over the same database, answer another text.
  // Rows read after a call are at least as new as the text; what is kept
  // with it can be used again while the text comes back. "" when the
  // session cannot tell (inside a transaction, or an engine without the
  // means); nothing may then be kept. A commit to another database leaves
  // a SQLite session's text as it was; a PostgreSQL session's follows every
  // commit on its server (more changes than needed, never fewer). Fails
  // with DatabaseError as Run does.
  virtual std::string ChangeStamp() { return std::string(); }

  // A number that changes whenever the session drops the table descriptions
  // it keeps (see DescribeTable); 0 for a session that does not vouch for
  // them, which then keeps no derivation either.
  virtual uint64_t DescriptionEpoch() const { return 0; }

  // What a dataset derived from the description of one table, kept under
  // `key` (the dataset's table description) for the datasets that open over
  // this session later: KeptDerivation gives it back while the session
  // still holds the descriptions it was derived from, nullptr otherwise.
  std::shared_ptr<const void> KeptDerivation(const void* key) const {
    const uint64_t epoch = DescriptionEpoch();
    if (epoch == 0) return nullptr;
    auto it = derivations_.find(key);
    return it != derivations_.end() && it->second.epoch == epoch ? it->second.data : nullptr;
  }
  void KeepDerivation(const void* key, std::shared_ptr<const void> data) {
    const uint64_t epoch = DescriptionEpoch();
    if (epoch != 0) derivations_[key] = Derivation{epoch, std::move(data)};
  }

 private:
  struct Derivation {
    uint64_t epoch = 0;
    std::shared_ptr<const void> data;
  };
  std::unordered_map<const void*, Derivation> derivations_;
};

// True when `sql` changes the schema (CREATE, ALTER or DROP first): the
// sessions then drop the table descriptions they keep.
bool ChangesSchema(const std::string& sql);

// Wraps the session of a connection when it opens; see
// Connection::SetSessionDecorator.
using SessionDecorator =
    std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)>;

}  // namespace platform::ado
