// The table descriptions a session keeps, and the epoch that tells the
// datasets' derivations apart (see Session::DescribeTable and
// Session::DescriptionEpoch). Both engines' sessions keep theirs here.
//
// Thread safety: belongs to one session, used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ado/session.h"
#include "platform/ado/sql_text.h"

namespace platform::ado::internal {

struct TableDescription {
  std::string actual_name;  // the table's own spelling
  std::vector<ColumnInfo> columns;
};

class TableDescriptions {
 public:
  // The columns of `table` (matched without regard to ASCII letter case),
  // read with `read(table)` when none is kept. A table not there (no
  // columns) is not kept: another connection may create it.
  template <typename Read>
  std::vector<ColumnInfo> Find(const std::string& table, std::string* actual_name, Read read) {
    std::string key = LowerAscii(table);
    auto it = kept_.find(key);
    if (it == kept_.end()) {
      TableDescription d = read(table);
      if (d.columns.empty()) return {};
      it = kept_.emplace(std::move(key), std::move(d)).first;
    }
    if (actual_name) *actual_name = it->second.actual_name;
    return it->second.columns;
  }

  // Forgets every description; the epoch moves on.
  void Drop() {
    kept_.clear();
    ++epoch_;
  }

  uint64_t epoch() const { return epoch_; }

 private:
  std::unordered_map<std::string, TableDescription> kept_;
  uint64_t epoch_ = 1;
};

}  // namespace platform::ado::internal
