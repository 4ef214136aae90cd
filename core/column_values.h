// Small readers shared by the core's loaders and stores: a date column of
// the current row as the records hold dates, and the locate options that
// compare text without letter case.
//
// Thread safety: as the table read; these hold no state of their own.
#pragma once

#include "core/dates.h"
#include "platform/ado/table.h"

namespace column_values {

// The date in column `field` of the table's current row, as a TDateRec
// (year, month and day as Table::AsDate reads them).
inline TDateRec DateOf(platform::ado::Table& t, const char* field) {
  const platform::ado::Date d = t.AsDate(field);
  return TDateRec{d.y, d.m, d.d};
}

// Locate options for a search that ignores the letter case of text keys.
inline platform::ado::LocateOptions IgnoreCase() {
  platform::ado::LocateOptions o;
  o.ignore_case = true;
  return o;
}

}  // namespace column_values
