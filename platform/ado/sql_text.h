// Pieces of SQL text shared by the DDL generator and the datasets; internal
// to the database layer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/data_link.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/session.h"

namespace platform::ado::internal {

// "name" with every inner double quote doubled.
std::string QuoteIdent(std::string_view name);

// The physical type of a column on `engine`.
std::string PhysicalType(Engine engine, const ColumnDesc& col);

// The empty default of a NOT NULL column as an SQL literal.
std::string EmptyDefault(Engine engine, ColumnType type);

// `names` (SQL names as they stand) parted by ", ": a column list.
std::string NameList(const std::vector<std::string>& names);

// ASCII lower case (what lower() does on both engines).
std::string LowerAscii(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

// The sessions of the two engines. Both fail with DatabaseError.
std::unique_ptr<Session> OpenSQLiteSession(const std::string& path, bool create_if_missing);

// How long a PostgreSQL session may stand inside a transaction without a
// statement from its host before the server ends it (and the transaction
// with it), on every session the layer opens: a host stopped or stalled in
// the middle of a write transaction would hold its locks, and every other
// host's writes behind them, for as long as it stays so. The gaps between
// the statements of the system's own transactions are the host's work on
// what it just read or is about to write (a batch of report lines made
// into rows, a bid checked), milliseconds each; its long waits are inside
// statements (a lock, a large delete), which this does not count. A minute
// leaves room for a host that the machine starves for a while, and ends a
// stopped host's transaction well before its report run counts as dead
// (kIncompleteRunGraceSeconds, two minutes), so no start waits on it. The
// orvel-db tools get it too: their transactions (making or upgrading a
// database) also go statement after statement, and a tool stopped at its
// terminal in the middle of an upgrade would hold locks that every page
// needs. (A session whose host stops while sending the rows of a COPY is
// not idle but inside its statement, which PostgreSQL ends by no limit
// while it waits for the rows: the session makes a copy's rows before it
// starts the copy, so the server waits on the host only while they are in
// flight.)
inline constexpr std::chrono::milliseconds kIdleInTransactionTimeout{60000};

// The settings of a Data Link that are the layer's own, not the engine's
// (see Connection::OpenDataLink); fails with DatabaseError on a value that
// is not a whole number.
struct LinkSettings {
  std::chrono::seconds pool_idle_timeout{60};       // "pool_idle_timeout"
  std::chrono::milliseconds statement_timeout{10000};  // "statement_timeout"
  // "idle_in_transaction_session_timeout"
  std::chrono::milliseconds idle_in_transaction_timeout{kIdleInTransactionTimeout};
};
LinkSettings ReadLinkSettings(const DataLink& link);

// Appends the libpq keywords every PostgreSQL session starts from (connect
// timeout, TCP keepalives); keys given after them win.
void AddLinkDefaults(std::vector<std::string>& keys, std::vector<std::string>& values);

// A session over the database that a parsed Data Link names; see
// Connection::OpenDataLink. `serving`: a connection of the pages (from the
// pool), which gets the statement timeout; every session gets the idle
// limit (LinkSettings::idle_in_transaction_timeout).
std::unique_ptr<Session> OpenLinkSession(const DataLink& link, const std::string& data_folder,
                                         bool create_if_missing, bool serving);
std::unique_ptr<Session> OpenPostgreSQLSession(const std::vector<std::string>& keys,
                                               const std::vector<std::string>& values,
                                               bool expand_dbname);

}  // namespace platform::ado::internal
