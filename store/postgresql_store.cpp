// The PostgreSQL backend, through libpq: for several stations on one
// counter and one list. A reservation locks its job's rows of eep25_fields
// (SELECT … FOR UPDATE) inside its transaction, so stations take turns per
// job; a run is live while its session holds its advisory lock, which the
// server drops with the session. The server's keepalives are set per
// session, so that it notices a station gone silent over TCP; a session
// left idle inside a transaction is ended, so that a station frozen in a
// reservation does not hold the job's rows for ever. The statements of a
// transaction whose answers are not needed go to the server in one pipeline
// with the next one that is (see Exec), so that a reservation or a record
// costs a few round trips rather than one per statement.
#include <libpq-fe.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "store/backends.h"
#include "store/sql_store.h"

namespace store::detail {
namespace {

// The first key of every advisory lock eep25 takes ("eep5"); the second is
// the run's number (wrapped into an int, which takes two billion runs to
// repeat), or 0 for the creation of the tables.
constexpr int kLockClass = 0x65657035;

std::int64_t LockKey(std::int64_t run) { return run % 2147483647 + 1; }

// SQLSTATEs: unique_violation and the other integrity ones are class 23;
// lock_not_available, deadlock_detected, serialization_failure.
Error::Kind KindOf(const char* state) {
  const std::string s = state ? state : "";
  if (s.rfind("23", 0) == 0) return Error::Kind::Conflict;
  if (s == "55P03" || s == "40P01" || s == "40001" || s == "57014") return Error::Kind::Busy;
  if (s.rfind("08", 0) == 0 || s == "57P01") return Error::Kind::Unreachable;
  return Error::Kind::Io;
}

void Quiet(void*, const char*) {}  // the NOTICEs of CREATE … IF NOT EXISTS

class PostgresqlStore final : public SqlStore {
 public:
  explicit PostgresqlStore(PGconn* connection) : conn_(connection) {}

  // A statement sent ahead of the next one, in its round trip.
  void Hold(const std::string& sql) { held_.push_back({sql, {}}); }
  ~PostgresqlStore() override {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) EndRun();
    PQfinish(conn_);  // ends the session: its advisory lock goes with it
  }

 protected:
  bool Connect(bool, bool*, Error*) override { return true; }  // OpenPostgresqlStore connected

  std::string BeginWriteSql() const override { return "BEGIN"; }
  std::string BeginReadSql() const override { return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"; }

  bool LockSchema(Error* error) override {
    return Exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::int64_t{kLockClass}}, nullptr, error);
  }

  bool LockJob(const std::string& job, Error* error) override {
    return Exec("SELECT field FROM eep25_fields WHERE job = $1 ORDER BY field FOR UPDATE", {job}, nullptr, error);
  }

  std::string MetaExistsSql() const override {
    // By name in the session's own schema, without the catalogue's views: a
    // new session's first look at pg_tables costs about a millisecond of
    // the server's catalogue reads, to_regclass a third of that.
    return "SELECT CASE WHEN to_regclass(quote_ident(current_schema()) || '.eep25_meta') IS NULL THEN 0 ELSE 1 END";
  }

  std::vector<std::string> SchemaSql() const override {
    return {
        "CREATE TABLE IF NOT EXISTS eep25_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS eep25_runs(run BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
        "job TEXT NOT NULL, station TEXT NOT NULL, host TEXT NOT NULL, pid BIGINT NOT NULL, identity TEXT NOT NULL, "
        "started TEXT NOT NULL, ended TEXT)",
        "CREATE TABLE IF NOT EXISTS eep25_fields(job TEXT NOT NULL, field TEXT NOT NULL, kind TEXT NOT NULL, "
        "next BIGINT NOT NULL, PRIMARY KEY(job, field))",
        "CREATE TABLE IF NOT EXISTS eep25_units(unit BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
        "job TEXT NOT NULL, run BIGINT NOT NULL REFERENCES eep25_runs(run), "
        "state TEXT NOT NULL CHECK(state IN ('reserved', 'passed', 'failed', 'abandoned')), "
        "station TEXT NOT NULL, port TEXT NOT NULL, programmer TEXT NOT NULL, chip TEXT NOT NULL, "
        "cause TEXT NOT NULL DEFAULT '', reserved_at TEXT NOT NULL, finished_at TEXT, "
        "duration_ms BIGINT NOT NULL DEFAULT 0, image_sha256 TEXT NOT NULL, job_sha256 TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS eep25_units_state ON eep25_units(job, state)",
        "CREATE TABLE IF NOT EXISTS eep25_values(job TEXT NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL, "
        "position BIGINT NOT NULL, holder BIGINT REFERENCES eep25_units(unit), PRIMARY KEY(job, field, value))",
        "CREATE INDEX IF NOT EXISTS eep25_values_free ON eep25_values(job, field, position) WHERE holder IS NULL",
        "CREATE INDEX IF NOT EXISTS eep25_values_holder ON eep25_values(holder)",
        "CREATE TABLE IF NOT EXISTS eep25_unit_values(unit BIGINT NOT NULL REFERENCES eep25_units(unit), "
        "field TEXT NOT NULL, text TEXT NOT NULL, PRIMARY KEY(unit, field))",
    };
  }

  bool MarkLive(std::int64_t run, Error* error) override {
    // Session level: held past this transaction, for as long as the session.
    return Exec("SELECT pg_advisory_lock($1::int, $2::int)", {std::int64_t{kLockClass}, LockKey(run)}, nullptr,
                error);
  }

  bool RunIsDead(std::int64_t run, const Row& runRow, bool* dead, Error* error) override {
    if (runRow.size() >= 4 && runRow[3]) {
      *dead = true;
      return true;
    }
    // Taken only when no session holds it; held until this transaction ends,
    // so a second run beginning now waits rather than judging alone.
    std::vector<Row> rows;
    if (!Exec("SELECT pg_try_advisory_xact_lock($1::int, $2::int)", {std::int64_t{kLockClass}, LockKey(run)}, &rows,
              error))
      return false;
    *dead = !rows.empty() && rows[0][0] && *rows[0][0] == "t";
    return true;
  }

  bool AddListRows(const std::string& job, const std::string& field, const std::vector<std::string>& values,
                   Error* error) override {
    // All rows in one statement: a list of thousands costs one round trip.
    std::string array = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) array += ',';
      array += '"';
      for (char c : values[i]) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
      }
      array += '"';
    }
    array += '}';
    return Exec("INSERT INTO eep25_values(job, field, value, position) "
                "SELECT $1::text, $2::text, v, o - 1 FROM unnest($3::text[]) WITH ORDINALITY AS t(v, o) ON CONFLICT DO NOTHING",
                {job, field, array}, nullptr, error);
  }

  // Statements whose answer nobody waits for (no rows asked, inside a
  // transaction, BEGIN itself) are held and sent with the next one that is
  // waited for, or with COMMIT, in one pipeline: one round trip to the
  // server instead of one each. The server runs them in order, and the
  // first failure among them is this call's: every caller rolls back on
  // any failure, whichever statement it came from.
  bool Exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
            Error* error) override {
    Statement statement{sql, {}};
    for (const Param& param : params) {
      if (const auto* number = std::get_if<std::int64_t>(&param))
        statement.params.emplace_back(std::to_string(*number));
      else if (const auto* text = std::get_if<std::string>(&param))
        statement.params.emplace_back(*text);
      else
        statement.params.emplace_back(std::nullopt);
    }
    if (sql.rfind("BEGIN", 0) == 0) {
      inTransaction_ = true;
      sent_ = false;
      begin_ = held_.size();
      held_.push_back(std::move(statement));
      return true;
    }
    if (sql == "ROLLBACK") {
      inTransaction_ = false;
      if (!sent_) {  // the server never saw the transaction
        held_.resize(std::min(begin_, held_.size()));
        begin_ = 0;
        return true;
      }
      held_.clear();
    } else if (inTransaction_ && !rows && sql != "COMMIT") {
      held_.push_back(std::move(statement));
      return true;
    }
    if (sql == "COMMIT") inTransaction_ = false;
    held_.push_back(std::move(statement));
    std::vector<Statement> batch = std::move(held_);
    held_.clear();
    // What was held before this transaction's BEGIN (the session's
    // settings) is synced apart from it, so that no rollback undoes it.
    const std::size_t syncAfter = sent_ ? 0 : std::min(begin_, batch.size());
    begin_ = 0;
    sent_ = true;
    return Send(batch, syncAfter, rows, error);
  }

 private:
  struct Statement {
    std::string sql;
    std::vector<std::optional<std::string>> params;
  };

  // Runs `batch` (one statement alone, several as a pipeline, synced
  // after its first `syncAfter` too when that is not 0); the last one's
  // rows into *rows.
  bool Send(const std::vector<Statement>& batch, std::size_t syncAfter, std::vector<Row>* rows, Error* error) {
    auto values = [](const Statement& s) {
      std::vector<const char*> v;
      for (const auto& p : s.params) v.push_back(p ? p->c_str() : nullptr);
      return v;
    };
    if (batch.size() == 1) {
      const std::vector<const char*> v = values(batch[0]);
      PGresult* result = PQexecParams(conn_, batch[0].sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                                      nullptr, nullptr, 0);
      const bool ok = Take(result, rows, error);
      PQclear(result);
      return ok;
    }
    if (!PQenterPipelineMode(conn_)) return Lost(error);
    bool queued = true;
    int syncs = 1;
    for (std::size_t i = 0; i < batch.size() && queued; ++i) {
      if (syncAfter != 0 && i == syncAfter) {
        queued = PQpipelineSync(conn_) == 1;
        ++syncs;
      }
      const std::vector<const char*> v = values(batch[i]);
      queued = queued && PQsendQueryParams(conn_, batch[i].sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                                           nullptr, nullptr, 0) == 1;
    }
    if (!queued || !PQpipelineSync(conn_)) {
      Lost(error);
      PQfinish(conn_);  // a half-sent pipeline leaves the session unusable
      conn_ = nullptr;
      return false;
    }
    // Each statement's result, then a null; the sync's result last.
    bool ok = true;
    std::size_t index = 0;
    for (;;) {
      PGresult* result = PQgetResult(conn_);
      if (!result) {
        if (PQstatus(conn_) == CONNECTION_BAD || ++index > batch.size()) {
          if (ok) Lost(error);
          ok = false;
          break;
        }
        continue;
      }
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_PIPELINE_SYNC) {
        PQclear(result);
        if (--syncs == 0) break;
        continue;
      }
      if (status == PGRES_PIPELINE_ABORTED) {
        // Skipped after an earlier one failed, whose error is told.
        if (ok && error) *error = Error{Error::Kind::Io, {}, "statement skipped by the server"};
        ok = false;
      } else if (ok) {
        ok = Take(result, index + 1 == batch.size() ? rows : nullptr, error);
      }
      PQclear(result);
    }
    if (conn_ && !PQexitPipelineMode(conn_) && ok) ok = Lost(error);
    return ok;
  }

  // One statement's result: false with *error when it failed.
  bool Take(PGresult* result, std::vector<Row>* rows, Error* error) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (error) {
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        Error::Kind kind = KindOf(state);
        if (PQstatus(conn_) == CONNECTION_BAD) kind = Error::Kind::Unreachable;
        std::string detail = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        *error = Error{kind, {}, detail};
      }
      return false;
    }
    if (rows) {
      const int count = PQntuples(result), columns = PQnfields(result);
      for (int r = 0; r < count; ++r) {
        Row row;
        for (int c = 0; c < columns; ++c) {
          if (PQgetisnull(result, r, c))
            row.emplace_back(std::nullopt);
          else
            row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
        }
        rows->push_back(std::move(row));
      }
    }
    return true;
  }

  bool Lost(Error* error) {
    if (error) {
      std::string detail = conn_ ? PQerrorMessage(conn_) : "connection closed";
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
      *error = Error{Error::Kind::Unreachable, {}, detail};
    }
    return false;
  }

  PGconn* conn_;
  std::vector<Statement> held_;  // sent with the next statement waited for
  bool inTransaction_ = false;   // between BEGIN and COMMIT or ROLLBACK
  bool sent_ = false;            // some of this transaction reached the server
  std::size_t begin_ = 0;        // where in held_ the transaction's BEGIN is
};

}  // namespace

std::unique_ptr<Store> OpenPostgresqlStore(const std::string& url, Error* error) {
  // Given before the URI, so that the URI's own settings win.
  const char* const keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* const values[] = {"10", "eep25", url.c_str(), nullptr};
  PGconn* connection = PQconnectdbParams(keys, values, 1);
  if (!connection || PQstatus(connection) != CONNECTION_OK) {
    std::string detail = connection ? PQerrorMessage(connection) : "out of memory";
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (error) *error = Error{Error::Kind::Unreachable, {}, detail};
    PQfinish(connection);
    return nullptr;
  }
  PQsetNoticeProcessor(connection, Quiet, nullptr);
  auto store = std::make_unique<PostgresqlStore>(connection);
  // Ignored on a Unix socket; over TCP the server notices a dead station
  // within about a minute and ends its session, releasing its run's lock.
  // Sent with the store's first statement, in its round trip; a failure is
  // that statement's.
  store->Hold("SELECT set_config('tcp_keepalives_idle', '30', false), set_config('tcp_keepalives_interval', '10', false), "
              "set_config('tcp_keepalives_count', '3', false), "
              "set_config('idle_in_transaction_session_timeout', '60s', false), set_config('lock_timeout', '30s', false)");
  return store;
}

}  // namespace store::detail
