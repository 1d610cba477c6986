// The store's logic once, in SQL that both engines run; each backend
// (store/sqlite_store.cpp, store/postgresql_store.cpp) supplies the
// connection and the few things the engines do differently: how a write
// transaction takes its lock, the tables' column types, and how a dead run
// is told from a live one. Internal to store/.
//
// The tables (every name starts with eep25_, so a PostgreSQL database may
// hold others):
//   eep25_meta(key, value)           ('schema', kSchemaVersion)
//   eep25_runs(run, job, station, host, pid, identity, started, ended)
//                                    written with a run's first reservation;
//                                    ended is set only when a run ends with
//                                    units still reserved
//   eep25_fields(job, field, kind, next)
//                                    a counter's next number (-1 when spent)
//                                    or a list; the rows a reservation locks
//   eep25_values(job, field, value, position, holder)
//                                    every value ever issued (counters) or
//                                    known (lists), one row per value under
//                                    the key (job, field, value); holder is
//                                    the unit that holds or used it, null
//                                    while it is free to issue
//   eep25_units(unit, job, run, state, station, port, programmer, chip, cause,
//               reserved_at, finished_at, duration_ms, image_sha256, job_sha256)
//   eep25_unit_values(unit, field, text)
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "store/store.h"

namespace store::detail {

using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<std::optional<std::string>>;

// The time now as the log shows it: UTC, ISO 8601, milliseconds.
std::string NowUtc();

class SqlStore : public Store {
 public:
  bool BeginRun(const JobSpec& job, const std::string& station, std::vector<AbandonedUnit>* found,
                Error* error) override;
  bool Attach(const JobSpec& job, Error* error) override;
  std::optional<Reservation> Reserve(const UnitContext& where, Error* error) override;
  bool RecordPassed(std::int64_t unit, const std::vector<FieldValue>& values, std::int64_t durationMs,
                    Error* error) override;
  bool RecordFailed(std::int64_t unit, const std::string& cause, const std::vector<FieldValue>& values,
                    std::int64_t durationMs, Error* error) override;
  bool Log(std::vector<LogRow>* rows, Error* error) override;
  bool Totals(struct Totals* totals, Error* error) override;
  std::optional<Reservation> Peek(Error* error) override;

 protected:
  // One statement with parameters $1, $2, …; its rows as text (null as
  // nullopt), rows may be null. Constraint violations come back as
  // Conflict, a lock that stayed taken as Busy.
  virtual bool Exec(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
                    Error* error) = 0;

  // Makes the connection: for a run (may create the database) or for a
  // reader. *absent: the database does not exist (a reader then reads an
  // empty store).
  virtual bool Connect(bool forRun, bool* absent, Error* error) = 0;
  // After the schema is known not to be newer, before it is created.
  virtual bool PrepareForWrites(Error* error) { (void)error; return true; }
  // Whether PrepareForWrites may write to the store (SQLite's journal
  // mode): the schema is then checked before it too, not only inside the
  // transaction that begins the run.
  virtual bool PrepareWrites() const { return false; }
  // BEGIN for a transaction that writes: the lock it takes is what
  // serialises reservations (SQLite: BEGIN IMMEDIATE).
  virtual std::string BeginWriteSql() const = 0;
  // BEGIN for a reader's transaction: one snapshot for all its statements
  // (SQLite's deferred BEGIN gives that already).
  virtual std::string BeginReadSql() const { return "BEGIN"; }
  // In a write transaction, before the tables are looked at or created:
  // keeps two first runs from creating them at once (PostgreSQL).
  virtual bool LockSchema(Error* error) { (void)error; return true; }
  // In a reservation, before anything is read: locks the job's rows of
  // eep25_fields (PostgreSQL: FOR UPDATE; SQLite holds the database's lock).
  virtual bool LockJob(const std::string& job, Error* error) = 0;
  // Whether table eep25_meta exists.
  virtual std::string MetaExistsSql() const = 0;
  // The CREATE statements, each IF NOT EXISTS.
  virtual std::vector<std::string> SchemaSql() const = 0;
  // Inside BeginRun's transaction, once this run has its number: whatever
  // makes others see it live for as long as it is (PostgreSQL: its advisory
  // lock).
  virtual bool MarkLive(std::int64_t run, Error* error) = 0;
  // Inside a write transaction: whether run `run` (its row's host, pid,
  // identity and ended) is dead.
  virtual bool RunIsDead(std::int64_t run, const Row& runRow, bool* dead, Error* error) = 0;
  // Adds the rows of a list not in the store yet, position = file index.
  virtual bool AddListRows(const std::string& job, const std::string& field, const std::vector<std::string>& values,
                           Error* error);

  // Called by the backend's destructor while the connection is still open.
  void EndRun();

 private:
  bool CheckSchema(bool* exists, Error* error);
  bool Transaction(bool write, Error* error);
  bool Commit(Error* error);
  void Rollback();
  bool RegisterJob(Error* error);
  bool RegisterRun(std::int64_t* run, Error* error);
  bool AbandonDeadRuns(std::vector<AbandonedUnit>* found, Error* error);
  bool Record(std::int64_t unit, const std::string& state, const std::string& cause,
              const std::vector<FieldValue>& values, std::int64_t durationMs, bool freeValues, Error* error);
  bool ReadHeld(const std::string& field, std::unordered_map<std::string, bool>* held, Error* error);
  std::optional<std::size_t> RowOf(const std::string& field, const std::string& value) const;

  JobSpec job_;
  std::string station_;
  bool begun_ = false;    // BeginRun succeeded
  std::int64_t run_ = 0;  // this object's run, 0 until its first reservation commits
  std::set<std::int64_t> open_;  // units this run reserved and has not recorded yet
  bool uncertain_ = false;       // a reservation's commit failed: it may have kept its unit
  bool attached_ = false;
  bool empty_ = false;  // attached to a store that does not exist yet
  // list field -> its values' first index in this run's list
  std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> rowIndex_;
};

}  // namespace store::detail
