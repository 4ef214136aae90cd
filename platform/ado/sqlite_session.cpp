#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"
#include "platform/ado/table_descriptions.h"
#include "platform/os/change_watch.h"
#include "platform/os/error_lines.h"

namespace platform::ado::internal {
namespace {

// Statements kept per connection. The datasets make a small set of
// statement shapes; beyond this many, further shapes (batched inserts of
// every size) are prepared for one use and finalized, so the cache neither
// grows without bound nor throws out the statements every page runs.
constexpr size_t kMaxKeptStatements = 256;

// The commits of one database file as its sessions have seen them: the
// count that the sessions over the file give in their ChangeStamp, raised
// by the first session that sees a commit it had not seen before (or that
// looks for the first time, not knowing what it missed). Each database
// file has its own, so that a commit to one leaves the stamps of the others
// as they were. Shared by the sessions opened over one path while any of
// them lives; a count made anew for the path later has another serial, so
// that its stamps never repeat one given before.
struct DatabaseChanges {
  explicit DatabaseChanges(uint64_t s) : serial(s) {}
  const uint64_t serial;
  std::atomic<uint64_t> count{0};
};

std::shared_ptr<DatabaseChanges> ChangesOf(const std::string& path) {
  static std::mutex mu;
  // Never destroyed: sessions on other threads may still close while the
  // process exits.
  static auto* counts = new std::unordered_map<std::string, std::weak_ptr<DatabaseChanges>>();
  static uint64_t next_serial = 1;
  std::lock_guard<std::mutex> lock(mu);
  std::weak_ptr<DatabaseChanges>& slot = (*counts)[path];
  std::shared_ptr<DatabaseChanges> changes = slot.lock();
  if (!changes) {
    // Files opened once and closed leave no entry behind for long.
    for (auto it = counts->begin(); it != counts->end();) {
      it = it->second.expired() && &it->second != &slot ? counts->erase(it) : std::next(it);
    }
    changes = std::make_shared<DatabaseChanges>(next_serial++);
    slot = changes;
  }
  return changes;
}

// True when the last failure on `db` came from a full disk (or a quota
// reached): SQLite's own "database or disk is full", or an I/O error whose
// system call found no space (growing the -shm file, writing the -wal).
bool DiskFull(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  if (code == SQLITE_FULL) return true;
  const int err = sqlite3_system_errno(db);
  return code == SQLITE_IOERR && (err == ENOSPC || err == EDQUOT);
}

// Says on stderr, once until a write to the same database file goes through
// again, that it cannot be written because its disk is full.
void ReportDiskFull(const std::string& path, const std::string& why);
// A write to the file went through: the next full disk is said again.
void DiskWritable(const std::string& path);

// How a session holds its database file.
enum class Access {
  kReadWrite,
  // Read-only, through the -wal and -shm files that a writer left (the
  // folder takes no new ones), or over a file that SQLite could open for
  // reading only (write-protected).
  kReadOnly,
  // Read-only and immutable: no -wal file (or an empty one: no commit in
  // it), and none can be written beside the database, so a writer like
  // this process cannot change it; SQLite reads the file without locks and
  // without -shm.
  kImmutable,
};

// A read-only session is used this long at most; the next open tries to
// write again, so a folder made writable takes saves again without a
// restart.
constexpr std::chrono::seconds kReadOnlyLife{30};

// Resets and unbinds a statement on every way out of its use, so a kept
// statement holds no lock and its next use starts clean; a statement
// prepared for one use is finalized.
struct StatementReset {
  sqlite3_stmt* s;
  bool kept;
  ~StatementReset() {
    if (!kept) {
      sqlite3_finalize(s);
      return;
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

class SQLiteSession : public Session {
 public:
  SQLiteSession(sqlite3* db, std::string path, Access access)
      : db_(db), path_(std::move(path)), access_(access), changes_(ChangesOf(path_)) {
    file_mark_ = ChangeWatch::Shared().Take(path_);
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      size_ = st.st_size;
      mtime_ns_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    opened_ = std::chrono::steady_clock::now();
  }
  ~SQLiteSession() override {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  Engine engine() const override { return Engine::kSQLite; }

  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<Row>* rows) override {
    refreshed_ = false;
    // SQLite rolls a transaction back by itself when a write in it fails for
    // want of space (or memory, or on an I/O error): the caller's ROLLBACK
    // then has nothing left to do.
    if (sql == "ROLLBACK" && sqlite3_get_autocommit(db_) != 0) return 0;
    if (ChangesSchema(sql)) DropDescriptions();
    bool kept = true;
    sqlite3_stmt* stmt = Prepare(sql, &kept);
    const StatementReset reset{stmt, kept};
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
      throw DatabaseError("SQLite statement expects " +
                           std::to_string(sqlite3_bind_parameter_count(stmt)) + " parameters, got " +
                           std::to_string(params.size()));
    }
    for (size_t i = 0; i < params.size(); ++i) Bind(stmt, static_cast<int>(i + 1), params[i]);
    const int ncol = sqlite3_column_count(stmt);
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        DropDescriptions();
        Fail("statement failed");
      }
      if (rows == nullptr) continue;
      Row row;
      row.reserve(ncol);
      for (int c = 0; c < ncol; ++c) row.push_back(Column(stmt, c));
      rows->push_back(std::move(row));
    }
    // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE even
    // after a SELECT; only report it for statements that change rows.
    const bool changes = !sqlite3_stmt_readonly(stmt);
    // A commit went through (a write outside a transaction, or COMMIT).
    if ((changes || sql == "COMMIT") && sqlite3_get_autocommit(db_) != 0) DiskWritable(path_);
    return changes ? sqlite3_changes64(db_) : 0;
  }

  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Row>& rows) override {
    if (rows.empty() || columns.empty()) return;
    refreshed_ = false;
    // One row a statement, the statement prepared once and kept: SQLite
    // has no round trip to spare, and a single-row insert binds by number
    // without any text to build or parse per row.
    std::string sql = "INSERT INTO " + table + " (" + NameList(columns) + ") VALUES (";
    for (size_t k = 0; k < columns.size(); ++k) sql += k ? ", ?" : "?";
    sql += ")";
    bool kept = true;
    sqlite3_stmt* stmt = Prepare(sql, &kept);
    const StatementReset reset{stmt, kept};
    const int ncol = static_cast<int>(columns.size());
    for (const Row& row : rows) {
      if (row.size() != columns.size()) {
        throw DatabaseError("a row of " + std::to_string(row.size()) + " values for " +
                             std::to_string(columns.size()) + " columns of " + table);
      }
      // The row outlives the step: its texts are bound in place.
      for (int c = 0; c < ncol; ++c) Bind(stmt, c + 1, row[c], SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        DropDescriptions();
        Fail("insert failed");
      }
      sqlite3_reset(stmt);
    }
  }

  std::vector<ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return descriptions_.Find(table, actual_name, [this](const std::string& t) { return ReadDescription(t); });
  }

  uint64_t DescriptionEpoch() const override { return descriptions_.epoch(); }

  bool Healthy() override {
    // A transaction left open (a BEGIN run by hand and never finished) would
    // hold the next user's reads inside it.
    if (sqlite3_get_autocommit(db_) == 0) return false;
    if (access_ != Access::kReadWrite && std::chrono::steady_clock::now() - opened_ >= kReadOnlyLife) return false;
    if (access_ == Access::kImmutable && WalAppeared()) return false;
    // A database file replaced under its name (restored from a backup, made
    // anew) is a different database: the old handle would go on reading the
    // old file. The stat is spared while the watch on the file reports no
    // change.
    ChangeWatch& watch = ChangeWatch::Shared();
    if (watch.Check(file_mark_) == ChangeWatch::Seen::kUnchanged) return true;
    const ChangeWatch::Mark mark = watch.Take(path_);
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return false;
    if (st.st_dev != dev_ || st.st_ino != ino_) return false;
    // An immutable read sees no writer's locks: a file that changed after
    // all was written by someone who could, and the session must go.
    if (access_ == Access::kImmutable &&
        (st.st_size != size_ ||
         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != mtime_ns_)) {
      return false;
    }
    file_mark_ = mark;
    return true;
  }

  // True when someone who can write the folder wrote a -wal file beside an
  // immutable database: their commits sit in it, where an immutable read
  // never looks, until a checkpoint; the database file itself has not
  // changed yet. An empty -wal file (left by an open that found the disk
  // full) holds no commit. A new file is a name added to the folder, and an
  // empty one is watched itself, so the stat is spared while the watches
  // report no change.
  bool WalAppeared() {
    ChangeWatch& watch = ChangeWatch::Shared();
    if (watch.Check(folder_mark_) == ChangeWatch::Seen::kUnchanged &&
        (!wal_watched_ || watch.Check(wal_mark_) == ChangeWatch::Seen::kUnchanged)) {
      return false;
    }
    const size_t slash = path_.find_last_of('/');
    const ChangeWatch::Mark mark = watch.Take(slash == std::string::npos ? std::string(".")
                                              : slash == 0                ? std::string("/")
                                                                          : path_.substr(0, slash));
    const ChangeWatch::Mark wal_mark = watch.Take(path_ + "-wal");
    struct stat wal;
    wal_watched_ = false;
    if (::stat((path_ + "-wal").c_str(), &wal) == 0) {
      if (wal.st_size > 0) return true;
      wal_mark_ = wal_mark;
      wal_watched_ = true;
    }
    folder_mark_ = mark;
    return false;
  }

  void Refresh() override {
    // Another connection may have changed the schema; SQLite re-prepares the
    // kept statements itself, the kept descriptions are ours to drop. The
    // data version comes along in the same read, for a ChangeStamp asked
    // before anything else runs (the count is read first, as there).
    const uint64_t count = changes_->count.load(std::memory_order_acquire);
    const int64_t version = ReadSchemaVersion();
    if (version != schema_version_) DropDescriptions();
    schema_version_ = version;
    refreshed_ = true;
    refreshed_count_ = count;
    refreshed_data_version_ = PagerDataVersion();
  }

  std::string ChangeStamp() override {
    if (sqlite3_get_autocommit(db_) == 0) return std::string();
    // The count is read before the database is looked at: a commit that
    // this look misses came after the read, so whoever sees it first
    // raises the count past the value given here.
    // The pager's data version moves with every change of the database
    // file, by any connection this one included, as of the last read
    // transaction (the schema version's read starts one).
    uint64_t count = 0;
    int64_t data_version = 0;
    if (refreshed_) {
      // Read by Refresh, and nothing has run since.
      count = refreshed_count_;
      data_version = refreshed_data_version_;
    } else {
      count = changes_->count.load(std::memory_order_acquire);
      ReadSchemaVersion();
      data_version = PagerDataVersion();
    }
    if (!stamped_ || data_version != seen_data_version_) {
      count = changes_->count.fetch_add(1, std::memory_order_acq_rel) + 1;
      stamped_ = true;
      seen_data_version_ = data_version;
    }
    std::string stamp = "sqlite:";
    stamp += std::to_string(changes_->serial);
    stamp += '.';
    stamp += std::to_string(count);
    return stamp;
  }

 private:
  // The schema version, read in a read transaction of its own.
  int64_t ReadSchemaVersion() {
    std::vector<Row> rows;
    Run("PRAGMA schema_version", {}, &rows);
    return rows.empty() ? 0 : rows[0][0].AsInt();
  }

  // The main database's data version as of the last read transaction.
  int64_t PagerDataVersion() {
    unsigned int version = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
      Fail("cannot read the data version");
    }
    return version;
  }

  TableDescription ReadDescription(const std::string& table) {
    TableDescription d;
    std::vector<Row> names;
    Run("SELECT name FROM sqlite_schema WHERE type IN ('table','view') AND name = $1 COLLATE NOCASE",
        {Value(table)}, &names);
    if (names.empty()) return d;
    d.actual_name = names[0][0].AsString();
    std::vector<Row> info;
    Run("SELECT name, \"notnull\", pk, upper(type) FROM pragma_table_info($1)", {Value(d.actual_name)}, &info);
    for (const Row& r : info) {
      // An INTEGER PRIMARY KEY is the rowid and never NULL.
      bool rowid_alias = r[2].AsInt() == 1 && r[3].AsString() == "INTEGER";
      d.columns.push_back(ColumnInfo{r[0].AsString(), r[1].AsInt() != 0 || rowid_alias});
    }
    return d;
  }

  [[noreturn]] void Fail(const std::string& what) {
    const int code = sqlite3_errcode(db_) & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      throw DatabaseBusyError("SQLite " + what + ": " + sqlite3_errmsg(db_));
    }
    if (code == SQLITE_READONLY) throw DatabaseReadOnlyError("SQLite " + what + ": " + sqlite3_errmsg(db_));
    if (DiskFull(db_)) {
      // Nothing was written: SQLite rolled the transaction back. The file
      // takes writes again once there is space.
      const std::string why = sqlite3_errmsg(db_);
      ReportDiskFull(path_, why);
      throw DatabaseReadOnlyError("SQLite " + what + ": " + why + " (the disk is full)");
    }
    throw DatabaseError("SQLite " + what + ": " + sqlite3_errmsg(db_));
  }

  // The kept statement for `sql`, prepared on first use; *kept is false for
  // a statement prepared for this use only (the cache is full).
  sqlite3_stmt* Prepare(const std::string& sql, bool* kept) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    *kept = cache_.size() < kMaxKeptStatements;
    sqlite3_stmt* stmt = nullptr;
    const unsigned flags = *kept ? SQLITE_PREPARE_PERSISTENT : 0;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), flags, &stmt, nullptr) != SQLITE_OK) {
      DropDescriptions();
      Fail("cannot prepare a statement");
    }
    if (stmt == nullptr) throw DatabaseError("SQLite: empty statement");
    if (*kept) cache_.emplace(sql, stmt);
    return stmt;
  }

  void Bind(sqlite3_stmt* stmt, int i, const Value& v, sqlite3_destructor_type text = SQLITE_TRANSIENT) {
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case Value::Kind::kNull:
        rc = sqlite3_bind_null(stmt, i);
        break;
      case Value::Kind::kInt:
        rc = sqlite3_bind_int64(stmt, i, v.AsInt());
        break;
      case Value::Kind::kFloat:
        rc = sqlite3_bind_double(stmt, i, v.AsFloat());
        break;
      case Value::Kind::kText:
        rc = sqlite3_bind_text(stmt, i, v.raw_text().data(), static_cast<int>(v.raw_text().size()), text);
        break;
      case Value::Kind::kBlob:
        rc = sqlite3_bind_blob(stmt, i, v.raw_text().data(), static_cast<int>(v.raw_text().size()), text);
        break;
    }
    if (rc != SQLITE_OK) Fail("cannot bind parameter " + std::to_string(i));
  }

  static Value Column(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
      case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, c));
      case SQLITE_TEXT: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        return Value(std::string(p, sqlite3_column_bytes(stmt, c)));
      }
      case SQLITE_BLOB: {
        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        int n = sqlite3_column_bytes(stmt, c);
        return Value::Blob(p ? std::string(p, n) : std::string());
      }
      default:
        return Value();
    }
  }

  sqlite3* db_;
  std::string path_;
  const Access access_;
  std::chrono::steady_clock::time_point opened_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  int64_t mtime_ns_ = 0;
  ChangeWatch::Mark file_mark_;  // taken before the stat that found the file ours
  ChangeWatch::Mark folder_mark_;  // of path_'s folder, before the stat that found no -wal file (kImmutable)
  ChangeWatch::Mark wal_mark_;     // of an empty -wal file, before the stat that found it empty (kImmutable)
  bool wal_watched_ = false;
  const std::shared_ptr<DatabaseChanges> changes_;  // of the file at path_
  int64_t schema_version_ = -1;
  // What Refresh read, while no statement has run since.
  bool refreshed_ = false;
  uint64_t refreshed_count_ = 0;
  int64_t refreshed_data_version_ = 0;
  // What ChangeStamp saw last.
  bool stamped_ = false;
  int64_t seen_data_version_ = 0;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  TableDescriptions descriptions_;

  void DropDescriptions() { descriptions_.Drop(); }
};

// SQLite keeps process-wide memory statistics behind one global mutex that
// every allocation takes; with pages on many threads that mutex becomes the
// bottleneck. We never read the statistics, so switch them off once, before
// the library initialises (a later call would be refused and is harmless).
void ConfigureSQLiteOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// The file name of `path` for messages.
std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` as a URI file name: the characters a URI gives a meaning to, and
// any byte outside printable ASCII, %-escaped.
std::string UriFileName(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

// True for a failure to set the database up for writing that means its
// folder cannot take the -wal and -shm files (it cannot be written, or
// their names do not fit), or the file itself cannot be written.
bool CannotWriteBeside(int extended_code) {
  const int code = extended_code & 0xff;
  return code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
}

// The database file at `path` as a key that any path naming it by the same
// file name gives (an inode number alone may be given to a new file once
// the old one is gone).
std::string FileKey(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + FileName(path);
}

// Says once per database file (whatever path names it), on stderr, why it
// is open read-only: `reason` ("its folder cannot be written", ...), and
// SQLite's `why`.
void ReportReadOnlyOnce(const std::string& path, const std::string& reason, const std::string& why) {
  static std::mutex mu;
  static auto* reported = new std::unordered_set<std::string>();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!reported->insert(FileKey(path)).second) return;
  }
  const std::string line = "OrvelWeb: the SQLite database \"" + FileName(path) + "\" is open read-only: " + reason +
                           " (" + why + "); pages are served, saves are refused\n";
  platform::WriteErrorLine(line);
}

// The database files whose full disk has been said, and how many there are
// (read without the lock on every commit).
std::mutex g_full_mu;
std::unordered_set<std::string>* g_full_said = new std::unordered_set<std::string>();
std::atomic<int> g_full_count{0};

void ReportDiskFull(const std::string& path, const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(g_full_mu);
    if (!g_full_said->insert(FileKey(path)).second) return;
    g_full_count.store(static_cast<int>(g_full_said->size()), std::memory_order_relaxed);
  }
  const std::string line = "OrvelWeb: the SQLite database \"" + FileName(path) +
                           "\" cannot be written: its disk is full (" + why +
                           "); pages are served, saves are refused until there is space again\n";
  platform::WriteErrorLine(line);
}

void DiskWritable(const std::string& path) {
  if (g_full_count.load(std::memory_order_relaxed) == 0) return;
  const std::string key = FileKey(path);
  std::lock_guard<std::mutex> lock(g_full_mu);
  g_full_said->erase(key);
  g_full_count.store(static_cast<int>(g_full_said->size()), std::memory_order_relaxed);
}

[[noreturn]] void ThrowOpenFailure(const std::string& path, int extended_code, const std::string& why) {
  const int code = extended_code & 0xff;
  const std::string message = "cannot open the SQLite database \"" + FileName(path) + "\": " + why;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) throw DatabaseBusyError(message);
  throw DatabaseError(message);
}

// True when the database file's header says WAL mode (its bytes 18 and 19,
// the file format versions for writing and reading, are 2).
bool WalModeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char header[20] = {};
  const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return read && header[18] == 2 && header[19] == 2;
}

// Why a database is open read-only.
enum class ReadOnlyCause { kFolder, kFile, kFullDisk };

// Opens `path` for reading only, after an open for writing failed with
// `why`, for `cause`. A database in rollback mode is
// read with its locks as usual. One in WAL mode needs its -shm file to be
// read, or to be opened immutable: with the -wal file that a writer left (a
// clean stop removes it) it is read through that writer's files; without
// one, or with an empty one (no commit in it), it cannot be changed by
// anyone who, like this process, cannot write them, and is opened immutable
// (a file that changes, or a -wal file written beside it, all the same
// ends the session: see Healthy).
std::unique_ptr<Session> OpenReadOnly(const std::string& path, const std::string& why, ReadOnlyCause cause) {
  struct stat st;
  const bool immutable =
      WalModeFile(path) && (::stat((path + "-wal").c_str(), &st) != 0 || st.st_size == 0);
  const Access access = immutable ? Access::kImmutable : Access::kReadOnly;
  const std::string name = immutable ? UriFileName(path) + "?immutable=1" : path;
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  if (immutable) flags |= SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    // The reason that counts is the first one: why it could not be written.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    ThrowOpenFailure(path, code, why);
  }
  if (cause == ReadOnlyCause::kFullDisk) {
    ReportDiskFull(path, why);
  } else {
    ReportReadOnlyOnce(path, cause == ReadOnlyCause::kFile ? "the file cannot be written" : "its folder cannot be written",
                       why);
  }
  return std::make_unique<SQLiteSession>(db, path, access);
}

// The system error (EACCES, EPERM, EROFS) when the existing file at `path`
// may not be written by this process (its mode, its owner, a read-only
// mount), else 0. SQLite would open it for reading only and make the -wal
// and -shm files beside it with the file's own mode, which would then go on
// refusing writes after the file itself is made writable again. Asked of
// the kernel without opening the file: closing a descriptor of it would
// drop the locks that other connections of this process hold on it.
int WriteProtection(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
  const int err = errno;
  return err == EACCES || err == EPERM || err == EROFS ? err : 0;
}

}  // namespace

std::unique_ptr<Session> OpenSQLiteSession(const std::string& path, bool create_if_missing) {
  ConfigureSQLiteOnce();
  // A write-protected file is read as one in a folder that cannot be
  // written is: nothing is made beside it.
  if (const int err = create_if_missing ? 0 : WriteProtection(path); err != 0) {
    return OpenReadOnly(path, std::strerror(err), err == EROFS ? ReadOnlyCause::kFolder : ReadOnlyCause::kFile);
  }
  sqlite3* db = nullptr;
  // No URI names: the file name is a file name. No shared cache, no mutex of
  // SQLite's own: a connection serves one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  if (create_if_missing) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    ThrowOpenFailure(path, rc, why);
  }
  // Pages run in parallel on their own connections: wait for a writer
  // instead of failing at once, and let readers go on beside it (WAL).
  sqlite3_busy_timeout(db, 10000);
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const int code = sqlite3_extended_errcode(db);
    const bool full = DiskFull(db);
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    // A database that exists but whose folder cannot be written (a
    // read-only mount, a folder without write permission), or whose disk
    // has no room for the -shm file, is still read.
    if (!create_if_missing && (CannotWriteBeside(code) || full)) {
      return OpenReadOnly(path, why, full ? ReadOnlyCause::kFullDisk : ReadOnlyCause::kFolder);
    }
    ThrowOpenFailure(path, code, why);
  }
  // SQLite opens a file that it may not write for reading only, without a
  // word (one write-protected after the look above, say): every write
  // fails. It is a read-only session all the same, retired as one, so that
  // saves resume once the file may be written again.
  if (sqlite3_db_readonly(db, "main") == 1) {
    ReportReadOnlyOnce(path, "the file cannot be written", "SQLite opened it read-only");
    return std::make_unique<SQLiteSession>(db, path, Access::kReadOnly);
  }
  return std::make_unique<SQLiteSession>(db, path, Access::kReadWrite);
}

}  // namespace platform::ado::internal
