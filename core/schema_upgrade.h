// Bringing a database made before the unique keys of the schema
// (core/schema.h) up to them: `orvel-db upgrade`.
//
// Such a database opens and works as it is; only its tables may hold rows
// that repeat a key (a bid saved twice at once, two report runs that drew
// one id). The upgrade removes those rows and adds the keys, in one
// transaction: all of it or nothing. Running it again changes nothing.
//
//  - Bids: of the rows of one key (issue, bidder id, series number) the
//    newest stays: the latest DDtEntered; among rows of one day the first
//    one written, since the store located and edited the first row of a key
//    on every later save, so that row holds the bidder's last values.
//  - Rpthead, Rptdtl: a run whose head row or line numbers repeat mixes two
//    visitors' lines; all its rows go (a report run is made again on
//    request).
//  - Indexes: every index of the schema that the database lacks is made;
//    an index that one of them replaced is dropped (an engine would go on
//    choosing it and sorting what the new one reads in order).
//
// Thread safety: as the connection.
#pragma once

#include <cstdint>

#include "platform/ado/connection.h"

struct TKeyUpgradeResult {
  int64_t bidRowsRemoved = 0;
  int64_t reportRowsRemoved = 0;
  int keysEnsured = 0;  // unique keys that exist afterwards
  int indexesEnsured = 0;  // indexes of the schema that exist afterwards
};

// Runs the upgrade on the open database of `conn` (precondition: no
// transaction open). EDatabaseError when a table of the schema is missing.
TKeyUpgradeResult UpgradeWebDataKeys(platform::ado::Connection& conn);
