// The SQLite backend: one database file, WAL so that readers never wait for
// the writer, synchronous=FULL so that a committed reservation survives a
// power cut (the log is synced at every commit; NORMAL syncs it only when
// it is copied into the database, so a unit reserved or recorded just
// before a power cut could be lost), BEGIN IMMEDIATE so that a reservation
// holds the database's one write lock from its first read, and a busy
// timeout so that processes take turns instead of failing.
#include <sqlite3.h>

#include <map>
#include <system_error>

#include "store/backends.h"
#include "store/process_identity.h"
#include "store/sql_store.h"

namespace store::detail {
namespace {

// How long a transaction waits for another process's lock before Busy.
constexpr int kBusyTimeoutMs = 15000;
constexpr int kWalRetryMs = 5;

class SqliteStore final : public SqlStore {
 public:
  explicit SqliteStore(std::filesystem::path file) : file_(std::move(file)) {}
  ~SqliteStore() override {
    if (db_) EndRun();
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

 protected:
  bool Connect(bool forRun, bool* absent, Error* error) override {
    if (db_) return true;
    std::error_code ec;
    if (!forRun && !std::filesystem::exists(file_, ec)) {
      *absent = true;
      return true;
    }
    const std::u8string name = file_.u8string();
    const int flags = SQLITE_OPEN_READWRITE | (forRun ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    // READWRITE opens a file that cannot be written for reading only.
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      if (error)
        *error = Error{Error::Kind::Unreachable, {},
                       db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The last connection's close copies the log into the database and
    // deletes it, as SQLite does by default. Leaving the log would save a
    // `--once` run two waits for the disk, but a store copied after the run
    // as JOB.db alone (a backup, a move to another station) would then lack
    // its latest units, and a copy put back would issue their serials again.
    return true;
  }

  bool PrepareWrites() const override { return true; }

  bool PrepareForWrites(Error* error) override {
    if (!Exec("PRAGMA synchronous=FULL", {}, nullptr, error)) return false;
    // WAL is the file's setting, made once by whichever run comes first.
    // The switch needs the file to itself, and SQLite answers it busy at
    // once rather than wait while others have it open (several runs
    // starting together on a new file), so the wait is done here, as long
    // as the busy timeout, until some run has made the switch.
    for (int waited = 0;; waited += kWalRetryMs) {
      std::vector<Row> rows;
      if (Exec("PRAGMA journal_mode", {}, &rows, error) && !rows.empty() && rows[0][0] &&
          *rows[0][0] == "wal")
        return true;
      rows.clear();
      Error busy;
      if (Exec("PRAGMA journal_mode=WAL", {}, &rows, &busy)) {
        if (!rows.empty() && rows[0][0] && *rows[0][0] == "wal") return true;
      } else if (busy.kind != Error::Kind::Busy) {
        if (error) *error = busy;
        return false;
      }
      if (waited >= kBusyTimeoutMs) {
        if (error) *error = Error{Error::Kind::Busy, {}, "journal_mode=WAL: " + busy.detail};
        return false;
      }
      sqlite3_sleep(kWalRetryMs);
    }
  }

  std::string BeginWriteSql() const override { return "BEGIN IMMEDIATE"; }

  bool LockJob(const std::string&, Error*) override { return true; }  // BEGIN IMMEDIATE holds the lock

  std::string MetaExistsSql() const override {
    return "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'eep25_meta'";
  }

  std::vector<std::string> SchemaSql() const override {
    return {
        "CREATE TABLE IF NOT EXISTS eep25_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS eep25_runs(run INTEGER PRIMARY KEY AUTOINCREMENT, job TEXT NOT NULL, "
        "station TEXT NOT NULL, host TEXT NOT NULL, pid INTEGER NOT NULL, identity TEXT NOT NULL, "
        "started TEXT NOT NULL, ended TEXT)",
        "CREATE TABLE IF NOT EXISTS eep25_fields(job TEXT NOT NULL, field TEXT NOT NULL, kind TEXT NOT NULL, "
        "next INTEGER NOT NULL, PRIMARY KEY(job, field))",
        "CREATE TABLE IF NOT EXISTS eep25_units(unit INTEGER PRIMARY KEY AUTOINCREMENT, job TEXT NOT NULL, "
        "run INTEGER NOT NULL REFERENCES eep25_runs(run), "
        "state TEXT NOT NULL CHECK(state IN ('reserved', 'passed', 'failed', 'abandoned')), "
        "station TEXT NOT NULL, port TEXT NOT NULL, programmer TEXT NOT NULL, chip TEXT NOT NULL, "
        "cause TEXT NOT NULL DEFAULT '', reserved_at TEXT NOT NULL, finished_at TEXT, "
        "duration_ms INTEGER NOT NULL DEFAULT 0, image_sha256 TEXT NOT NULL, job_sha256 TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS eep25_units_state ON eep25_units(job, state)",
        "CREATE TABLE IF NOT EXISTS eep25_values(job TEXT NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL, "
        "position INTEGER NOT NULL, holder INTEGER REFERENCES eep25_units(unit), PRIMARY KEY(job, field, value))",
        "CREATE INDEX IF NOT EXISTS eep25_values_free ON eep25_values(job, field, position) WHERE holder IS NULL",
        "CREATE INDEX IF NOT EXISTS eep25_values_holder ON eep25_values(holder)",
        "CREATE TABLE IF NOT EXISTS eep25_unit_values(unit INTEGER NOT NULL REFERENCES eep25_units(unit), "
        "field TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY(unit, field))",
    };
  }

  bool MarkLive(std::int64_t, Error*) override { return true; }  // the run's row names its process

  bool RunIsDead(std::int64_t, const Row& run, bool* dead, Error*) override {
    // host, pid, identity, ended
    if (run.size() < 4) return false;
    if (run[3]) {
      *dead = true;
      return true;
    }
    static const ProcessIdentity me = ThisProcess();
    if (!run[0] || *run[0] != me.host) {
      *dead = false;  // another machine's process: not ours to judge
      return true;
    }
    std::int64_t pid = 0;
    try {
      pid = run[1] ? std::stoll(*run[1]) : 0;
    } catch (...) {
    }
    const std::string now = IdentityOf(pid);
    *dead = now.empty() || (now != kUnknownIdentity && now != (run[2] ? *run[2] : std::string()));
    return true;
  }

  bool Exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
            Error* error) override {
    sqlite3_stmt* statement = Prepared(sql, error);
    if (!statement) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* number = std::get_if<std::int64_t>(&params[i]))
        sqlite3_bind_int64(statement, index, *number);
      else if (const auto* text = std::get_if<std::string>(&params[i]))
        sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(statement, index);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!rows) continue;
      Row row;
      const int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) Failed(rc, error);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return ok;
  }

 private:
  // The statement for `sql`, prepared once per connection; `$N` becomes
  // SQLite's `?N`.
  sqlite3_stmt* Prepared(const std::string& sql, Error* error) {
    if (!db_) {
      if (error) *error = Error{Error::Kind::Unreachable, {}, "not open"};
      return nullptr;
    }
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    std::string own = sql;
    for (char& c : own)
      if (c == '$') c = '?';
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db_, own.c_str(), static_cast<int>(own.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
      Failed(rc, error);
      return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
  }

  void Failed(int rc, Error* error) {
    if (!error) return;
    const int primary = rc & 0xFF;
    const Error::Kind kind = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? Error::Kind::Busy
                             : primary == SQLITE_CONSTRAINT                     ? Error::Kind::Conflict
                                                                                : Error::Kind::Io;
    *error = Error{kind, {}, sqlite3_errmsg(db_)};
  }

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& file, Error* error) {
  (void)error;
  return std::make_unique<SqliteStore>(file);
}

}  // namespace store::detail
