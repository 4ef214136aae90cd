// Write transactions with a bounded wait, and per-key locks inside them.
//
// A page that writes must not hang behind another writer, nor fail with the
// engine's raw error: RunWriteTransaction bounds every wait for a lock held
// by another connection (SQLite: the busy timeout; PostgreSQL: lock_timeout
// and statement_timeout, both SET LOCAL) and turns a wait that runs out into
// DatabaseBusyError, which the pages answer with a "try again" page.
//
// Thread safety: as the connection (one thread at a time).
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/ado/connection.h"

namespace platform::ado {

// Begins a write transaction on `conn` (precondition: open, none open yet),
// runs `body`, and commits. Any exception from `body` or the commit rolls
// the transaction back and passes on; a lock wait longer than `deadline`
// raises DatabaseBusyError (after the rollback). SQLite's busy timeout is set
// back to what it was before the call.
void RunWriteTransaction(Connection& conn, std::chrono::milliseconds deadline, const std::function<void()>& body);

// Inside a transaction: waits for, and holds until the transaction ends, an
// exclusive lock on `key` (any text; keys are told apart by a 64-bit hash).
// PostgreSQL: a transaction-level advisory lock, so that two connections
// that look a key up and then insert it take turns. SQLite: nothing to do,
// since BEGIN IMMEDIATE already excludes every other writer.
void LockTransactionKey(Connection& conn, std::string_view key);

}  // namespace platform::ado
