#include "store/sql_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "store/process_identity.h"

namespace store::detail {
namespace {

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int64_t>::max();

std::string Text(const std::optional<std::string>& cell) { return cell ? *cell : std::string(); }

std::int64_t Number(const std::optional<std::string>& cell) {
  if (!cell || cell->empty()) return 0;
  try {
    return std::stoll(*cell);
  } catch (...) {
    return 0;
  }
}

bool Fail(Error* error, Error::Kind kind, std::string detail, std::string field = {}) {
  if (error) *error = Error{kind, std::move(field), std::move(detail)};
  return false;
}

// The values a counter still has from `next` (-1: spent) up to `last`.
std::uint64_t CounterLeft(std::int64_t next, const CounterSpec& counter) {
  if (next < 0 || static_cast<std::uint64_t>(next) > counter.last) return 0;
  return (counter.last - static_cast<std::uint64_t>(next)) / counter.step + 1;
}

// The number after `value`, or -1 when that would pass `last` (or 2^63 - 1).
std::int64_t After(std::int64_t value, const CounterSpec& counter) {
  const auto v = static_cast<std::uint64_t>(value);
  if (counter.step > counter.last || v > counter.last - counter.step) return -1;
  return static_cast<std::int64_t>(v + counter.step);
}

}  // namespace

std::string NowUtc() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

bool SqlStore::Transaction(bool write, Error* error) {
  return Exec(write ? BeginWriteSql() : BeginReadSql(), {}, nullptr, error);
}

bool SqlStore::Commit(Error* error) {
  if (Exec("COMMIT", {}, nullptr, error)) return true;
  Rollback();
  return false;
}

void SqlStore::Rollback() {
  Error ignored;
  Exec("ROLLBACK", {}, nullptr, &ignored);
}

// Reads the schema's version; *exists false when the store has no tables yet.
bool SqlStore::CheckSchema(bool* exists, Error* error) {
  std::vector<Row> rows;
  if (!Exec(MetaExistsSql(), {}, &rows, error)) return false;
  *exists = !rows.empty() && Text(rows[0][0]) == "1";
  if (!*exists) return true;
  rows.clear();
  if (!Exec("SELECT value FROM eep25_meta WHERE key = 'schema'", {}, &rows, error)) return false;
  const std::string version = rows.empty() ? std::string() : Text(rows[0][0]);
  if (Number(version) > kSchemaVersion)
    return Fail(error, Error::Kind::NewerSchema, version);
  return true;
}

bool SqlStore::Attach(const JobSpec& job, Error* error) {
  job_ = job;
  attached_ = true;
  bool absent = false;
  if (!Connect(false, &absent, error)) return false;
  if (absent) {
    empty_ = true;
    return true;
  }
  bool exists = false;
  if (!CheckSchema(&exists, error)) return false;
  empty_ = !exists;
  return true;
}

bool SqlStore::BeginRun(const JobSpec& job, const std::string& station, std::vector<AbandonedUnit>* found,
                        Error* error) {
  if (begun_) return Fail(error, Error::Kind::Conflict, "BeginRun called twice");
  for (const CounterSpec& c : job.counters) {
    if (c.step == 0) return Fail(error, Error::Kind::Conflict, "counter step 0", c.field);
    if (c.start > static_cast<std::uint64_t>(kMaxValue) || c.last > static_cast<std::uint64_t>(kMaxValue))
      return Fail(error, Error::Kind::Conflict, "counter beyond 2^63-1", c.field);
  }
  job_ = job;
  rowIndex_.clear();
  for (const ListSpec& list : job.lists) {
    auto& index = rowIndex_[list.field];
    for (std::size_t i = 0; i < list.values.size(); ++i) index.emplace(list.values[i], i);
  }

  bool absent = false;
  if (!Connect(true, &absent, error)) return false;
  // A newer store is refused before anything is written to it, the
  // engine's own settings too.
  bool exists = false;
  if (PrepareWrites() && !CheckSchema(&exists, error)) return false;
  if (!PrepareForWrites(error)) return false;

  // One transaction: the tables, the job's counters and lists, and the dead
  // runs' units. Once the store knows the job it writes nothing unless a run
  // died, so a run begins without a commit to wait for. The run's own row is
  // written with its first reservation (RegisterRun): a run that reserves
  // nothing holds nothing that anyone has to judge.
  if (!Transaction(true, error)) return false;
  if (!LockSchema(error) || !CheckSchema(&exists, error)) {
    Rollback();
    return false;
  }
  if (!exists) {
    for (const std::string& sql : SchemaSql())
      if (!Exec(sql, {}, nullptr, error)) {
        Rollback();
        return false;
      }
    if (!Exec("INSERT INTO eep25_meta(key, value) VALUES('schema', $1) ON CONFLICT DO NOTHING",
              {std::to_string(kSchemaVersion)}, nullptr, error)) {
      Rollback();
      return false;
    }
  }
  std::vector<AbandonedUnit> abandoned;
  if (!RegisterJob(error) || !AbandonDeadRuns(&abandoned, error)) {
    Rollback();
    return false;
  }
  if (!Commit(error)) return false;
  station_ = station;
  begun_ = true;
  if (found) *found = std::move(abandoned);
  return true;
}

// Inside the first reservation's transaction: this run's row, and whatever
// marks it live (MarkLive), committed with its first unit, so that no unit
// ever names a run that others cannot judge.
bool SqlStore::RegisterRun(std::int64_t* run, Error* error) {
  const ProcessIdentity me = ThisProcess();
  std::vector<Row> rows;
  if (!Exec("INSERT INTO eep25_runs(job, station, host, pid, identity, started) VALUES($1, $2, $3, $4, $5, $6) "
            "RETURNING run",
            {job_.name, station_, me.host, me.pid, me.identity, NowUtc()}, &rows, error))
    return false;
  if (rows.empty()) return Fail(error, Error::Kind::Io, "no run number");
  *run = Number(rows[0][0]);
  return MarkLive(*run, error);
}

// The job's counters and lists, added on first sight; inside BeginRun's
// transaction.
bool SqlStore::RegisterJob(Error* error) {
  for (const CounterSpec& c : job_.counters) {
    std::vector<Row> rows;
    if (!Exec("INSERT INTO eep25_fields(job, field, kind, next) VALUES($1, $2, 'counter', $3) ON CONFLICT DO NOTHING",
              {job_.name, c.field, static_cast<std::int64_t>(c.start)}, nullptr, error) ||
        !Exec("SELECT kind, next FROM eep25_fields WHERE job = $1 AND field = $2", {job_.name, c.field}, &rows,
              error))
      return false;
    if (rows.empty() || Text(rows[0][0]) != "counter")
      return Fail(error, Error::Kind::Conflict, "field was a list in this store", c.field);
    // A start moved forward is taken; one moved back is not, for the
    // numbers below the next were issued already.
    const std::int64_t next = Number(rows[0][1]);
    if (next >= 0 && static_cast<std::int64_t>(c.start) > next &&
        !Exec("UPDATE eep25_fields SET next = $3 WHERE job = $1 AND field = $2",
              {job_.name, c.field, static_cast<std::int64_t>(c.start)}, nullptr, error))
      return false;
  }
  for (const ListSpec& list : job_.lists) {
    std::vector<Row> rows;
    if (!Exec("INSERT INTO eep25_fields(job, field, kind, next) VALUES($1, $2, 'list', 0) ON CONFLICT DO NOTHING",
              {job_.name, list.field}, nullptr, error) ||
        !Exec("SELECT kind FROM eep25_fields WHERE job = $1 AND field = $2", {job_.name, list.field}, &rows, error))
      return false;
    if (rows.empty() || Text(rows[0][0]) != "list")
      return Fail(error, Error::Kind::Conflict, "field was a counter in this store", list.field);
    if (!AddListRows(job_.name, list.field, list.values, error)) return false;
  }
  return true;
}

bool SqlStore::AddListRows(const std::string& job, const std::string& field, const std::vector<std::string>& values,
                           Error* error) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!Exec("INSERT INTO eep25_values(job, field, value, position) VALUES($1, $2, $3, $4) ON CONFLICT DO NOTHING",
              {job, field, values[i], static_cast<std::int64_t>(i)}, nullptr, error))
      return false;
  return true;
}

bool SqlStore::AbandonDeadRuns(std::vector<AbandonedUnit>* found, Error* error) {
  std::vector<Row> runs;
  if (!Exec("SELECT DISTINCT u.run, r.host, r.pid, r.identity, r.ended FROM eep25_units u "
            "JOIN eep25_runs r ON r.run = u.run WHERE u.job = $1 AND u.state = 'reserved' AND u.run <> $2 "
            "ORDER BY u.run",
            {job_.name, run_}, &runs, error))
    return false;
  std::vector<AbandonedUnit> abandoned;
  const std::string now = NowUtc();
  for (const Row& runRow : runs) {
    const std::int64_t run = Number(runRow[0]);
    bool dead = false;
    if (!RunIsDead(run, Row(runRow.begin() + 1, runRow.end()), &dead, error)) return false;
    if (!dead) continue;
    std::vector<Row> units;
    if (!Exec("UPDATE eep25_units SET state = 'abandoned', cause = 'abandoned', finished_at = $2 "
              "WHERE run = $1 AND state = 'reserved' RETURNING unit, station, port, reserved_at",
              {run, now}, &units, error))
      return false;
    for (const Row& u : units) {
      AbandonedUnit unit;
      unit.unit = Number(u[0]);
      unit.station = Text(u[1]);
      unit.port = Text(u[2]);
      unit.reservedAt = Text(u[3]);
      std::vector<Row> values;
      if (!Exec("SELECT field, text FROM eep25_unit_values WHERE unit = $1", {unit.unit}, &values, error))
        return false;
      std::map<std::string, std::string> byField;
      for (const Row& v : values) byField[Text(v[0])] = Text(v[1]);
      for (const std::string& field : job_.fields)
        if (auto it = byField.find(field); it != byField.end()) unit.values.push_back({field, it->second});
      abandoned.push_back(std::move(unit));
    }
  }
  std::sort(abandoned.begin(), abandoned.end(),
            [](const AbandonedUnit& a, const AbandonedUnit& b) { return a.unit < b.unit; });
  *found = std::move(abandoned);
  return true;
}

std::optional<std::size_t> SqlStore::RowOf(const std::string& field, const std::string& value) const {
  const auto list = rowIndex_.find(field);
  if (list == rowIndex_.end()) return std::nullopt;
  const auto row = list->second.find(value);
  if (row == list->second.end()) return std::nullopt;
  return row->second;
}

std::optional<Reservation> SqlStore::Reserve(const UnitContext& where, Error* error) {
  if (!begun_) {
    Fail(error, Error::Kind::Conflict, "Reserve before BeginRun");
    return std::nullopt;
  }
  auto fail = [&]() -> std::optional<Reservation> {
    Rollback();
    return std::nullopt;
  };
  if (!Transaction(true, error)) return std::nullopt;
  if (!LockJob(job_.name, error)) return fail();
  std::int64_t run = run_;
  if (run == 0 && !RegisterRun(&run, error)) return fail();
  const std::string now = NowUtc();
  std::vector<Row> rows;
  if (!Exec("INSERT INTO eep25_units(job, run, state, station, port, programmer, chip, reserved_at, image_sha256, "
            "job_sha256) VALUES($1, $2, 'reserved', $3, $4, $5, $6, $7, $8, $9) RETURNING unit",
            {job_.name, run, where.station, where.port, where.programmer, where.chip, now, job_.imageSha256,
             job_.jobSha256},
            &rows, error))
    return fail();
  if (rows.empty()) {
    Fail(error, Error::Kind::Io, "no unit number");
    return fail();
  }
  Reservation reservation;
  reservation.unit = Number(rows[0][0]);
  auto keep = [&](const std::string& field, const std::string& text) {
    return Exec("INSERT INTO eep25_unit_values(unit, field, text) VALUES($1, $2, $3)", {reservation.unit, field, text},
                nullptr, error);
  };

  for (const CounterSpec& c : job_.counters) {
    // A value a failed unit gave back comes first (on_failure = "reuse");
    // read with the counter's next number, in one statement.
    rows.clear();
    if (!Exec("SELECT (SELECT position FROM eep25_values WHERE job = $1 AND field = $2 AND holder IS NULL "
              "AND position <= $3 ORDER BY position LIMIT 1), "
              "(SELECT next FROM eep25_fields WHERE job = $1 AND field = $2)",
              {job_.name, c.field, static_cast<std::int64_t>(c.last)}, &rows, error))
      return fail();
    std::int64_t value = 0;
    if (!rows.empty() && rows[0][0]) {
      value = Number(rows[0][0]);
      if (!Exec("UPDATE eep25_values SET holder = $4 WHERE job = $1 AND field = $2 AND value = $3",
                {job_.name, c.field, std::to_string(value), reservation.unit}, nullptr, error))
        return fail();
    } else {
      value = rows.empty() || !rows[0][1] ? -1 : Number(rows[0][1]);
      if (value < 0 || static_cast<std::uint64_t>(value) > c.last) {
        Fail(error, Error::Kind::Exhausted, "", c.field);
        return fail();
      }
      // The key (job, field, value) is the engine's refusal of a number
      // issued twice, whatever went wrong before.
      if (!Exec("INSERT INTO eep25_values(job, field, value, position, holder) VALUES($1, $2, $3, $4, $5)",
                {job_.name, c.field, std::to_string(value), value, reservation.unit}, nullptr, error) ||
          !Exec("UPDATE eep25_fields SET next = $3 WHERE job = $1 AND field = $2",
                {job_.name, c.field, After(value, c)}, nullptr, error))
        return fail();
    }
    reservation.counters[c.field] = static_cast<std::uint64_t>(value);
    if (!keep(c.field, std::to_string(value))) return fail();
  }

  for (const ListSpec& list : job_.lists) {
    rows.clear();
    if (!Exec("SELECT value FROM eep25_values WHERE job = $1 AND field = $2 AND holder IS NULL "
              "ORDER BY position LIMIT 1",
              {job_.name, list.field}, &rows, error))
      return fail();
    if (rows.empty()) {
      Fail(error, Error::Kind::Exhausted, "", list.field);
      return fail();
    }
    const std::string value = Text(rows[0][0]);
    const auto row = RowOf(list.field, value);
    if (!row) {
      // Another station's list has rows this one's lacks.
      Fail(error, Error::Kind::Conflict, "row not in this run's list: " + value, list.field);
      return fail();
    }
    rows.clear();
    if (!Exec("UPDATE eep25_values SET holder = $4 WHERE job = $1 AND field = $2 AND value = $3 AND holder IS NULL "
              "RETURNING value",
              {job_.name, list.field, value, reservation.unit}, &rows, error))
      return fail();
    if (rows.size() != 1) {
      Fail(error, Error::Kind::Conflict, "row taken meanwhile: " + value, list.field);
      return fail();
    }
    reservation.rows[list.field] = *row;
    if (!keep(list.field, value)) return fail();
  }
  if (!Commit(error)) {
    // A commit whose answer was lost may have kept the unit: EndRun marks
    // the run ended, so that the next run abandons it.
    uncertain_ = true;
    return std::nullopt;
  }
  run_ = run;
  open_.insert(reservation.unit);
  return reservation;
}

bool SqlStore::Record(std::int64_t unit, const std::string& state, const std::string& cause,
                      const std::vector<FieldValue>& values, std::int64_t durationMs, bool freeValues, Error* error) {
  if (!begun_) return Fail(error, Error::Kind::Conflict, "record before BeginRun");
  if (!Transaction(true, error)) return false;
  std::vector<Row> rows;
  if (!Exec("UPDATE eep25_units SET state = $3, cause = $4, finished_at = $5, duration_ms = $6 "
            "WHERE unit = $1 AND job = $2 AND state = 'reserved' RETURNING unit",
            {unit, job_.name, state, cause, NowUtc(), durationMs}, &rows, error)) {
    Rollback();
    return false;
  }
  if (rows.empty()) {
    Rollback();
    return Fail(error, Error::Kind::Conflict, "unit " + std::to_string(unit) + " is not reserved");
  }
  for (const FieldValue& v : values)
    if (!Exec("INSERT INTO eep25_unit_values(unit, field, text) VALUES($1, $2, $3) "
              "ON CONFLICT(unit, field) DO UPDATE SET text = excluded.text",
              {unit, v.name, v.text}, nullptr, error)) {
      Rollback();
      return false;
    }
  if (freeValues && !Exec("UPDATE eep25_values SET holder = NULL WHERE holder = $1", {unit}, nullptr, error)) {
    Rollback();
    return false;
  }
  if (!Commit(error)) return false;
  open_.erase(unit);
  return true;
}

bool SqlStore::RecordPassed(std::int64_t unit, const std::vector<FieldValue>& values, std::int64_t durationMs,
                            Error* error) {
  return Record(unit, "passed", "", values, durationMs, false, error);
}

bool SqlStore::RecordFailed(std::int64_t unit, const std::string& cause, const std::vector<FieldValue>& values,
                            std::int64_t durationMs, Error* error) {
  return Record(unit, "failed", cause, values, durationMs, !job_.burnOnFailure, error);
}

bool SqlStore::Log(std::vector<LogRow>* out, Error* error) {
  out->clear();
  if (!attached_ && !begun_) return Fail(error, Error::Kind::Conflict, "Log before BeginRun or Attach");
  if (empty_) return true;
  if (!Transaction(false, error)) return false;
  std::vector<Row> units, values;
  if (!Exec("SELECT unit, COALESCE(finished_at, reserved_at), station, port, programmer, chip, state, cause, "
            "duration_ms, image_sha256, job_sha256 FROM eep25_units WHERE job = $1 ORDER BY unit",
            {job_.name}, &units, error) ||
      !Exec("SELECT v.unit, v.field, v.text FROM eep25_unit_values v JOIN eep25_units u ON u.unit = v.unit "
            "WHERE u.job = $1",
            {job_.name}, &values, error)) {
    Rollback();
    return false;
  }
  Rollback();  // read only
  std::map<std::int64_t, std::map<std::string, std::string>> byUnit;
  for (const Row& v : values) byUnit[Number(v[0])][Text(v[1])] = Text(v[2]);
  for (const Row& u : units) {
    LogRow row;
    row.unit = Number(u[0]);
    row.time = Text(u[1]);
    row.station = Text(u[2]);
    row.port = Text(u[3]);
    row.programmer = Text(u[4]);
    row.chip = Text(u[5]);
    row.result = Text(u[6]);
    row.cause = Text(u[7]);
    row.durationMs = Number(u[8]);
    row.imageSha256 = Text(u[9]);
    row.jobSha256 = Text(u[10]);
    const auto& mine = byUnit[row.unit];
    for (const std::string& field : job_.fields) {
      const auto it = mine.find(field);
      row.values.push_back({field, it == mine.end() ? std::string() : it->second});
    }
    out->push_back(std::move(row));
  }
  return true;
}

bool SqlStore::ReadHeld(const std::string& field, std::unordered_map<std::string, bool>* held, Error* error) {
  std::vector<Row> rows;
  if (!Exec("SELECT value FROM eep25_values WHERE job = $1 AND field = $2 AND holder IS NOT NULL",
            {job_.name, field}, &rows, error))
    return false;
  for (const Row& r : rows) (*held)[Text(r[0])] = true;
  return true;
}

bool SqlStore::Totals(struct Totals* totals, Error* error) {
  *totals = {};
  if (!attached_ && !begun_) return Fail(error, Error::Kind::Conflict, "Totals before BeginRun or Attach");
  if (empty_) {
    for (const CounterSpec& c : job_.counters)
      totals->left[c.field] = c.start > c.last ? 0 : (c.last - c.start) / c.step + 1;
    for (const ListSpec& list : job_.lists) {
      std::unordered_map<std::string, bool> distinct;
      for (const std::string& v : list.values) distinct[v] = true;
      totals->left[list.field] = distinct.size();
    }
    return true;
  }
  if (!Transaction(false, error)) return false;
  auto fail = [&] {
    Rollback();
    return false;
  };
  std::vector<Row> rows;
  if (!Exec("SELECT state, COUNT(*) FROM eep25_units WHERE job = $1 GROUP BY state", {job_.name}, &rows, error))
    return fail();
  for (const Row& r : rows) {
    const int count = static_cast<int>(Number(r[1]));
    const std::string state = Text(r[0]);
    if (state == "passed") totals->passed = count;
    if (state == "failed") totals->failed = count;
    if (state == "abandoned") totals->abandoned = count;
    if (state == "reserved") totals->reserved = count;
  }
  for (const CounterSpec& c : job_.counters) {
    rows.clear();
    if (!Exec("SELECT next FROM eep25_fields WHERE job = $1 AND field = $2", {job_.name, c.field}, &rows, error))
      return fail();
    std::int64_t next = rows.empty() ? static_cast<std::int64_t>(c.start) : Number(rows[0][0]);
    if (next >= 0 && static_cast<std::int64_t>(c.start) > next) next = static_cast<std::int64_t>(c.start);
    rows.clear();
    if (!Exec("SELECT COUNT(*) FROM eep25_values WHERE job = $1 AND field = $2 AND holder IS NULL AND position <= $3",
              {job_.name, c.field, static_cast<std::int64_t>(c.last)}, &rows, error))
      return fail();
    totals->left[c.field] = CounterLeft(next, c) + static_cast<std::uint64_t>(Number(rows[0][0]));
  }
  for (const ListSpec& list : job_.lists) {
    std::unordered_map<std::string, bool> held;
    if (!ReadHeld(list.field, &held, error)) return fail();
    std::unordered_map<std::string, bool> free;
    for (const std::string& v : list.values)
      if (!held.count(v)) free[v] = true;
    totals->left[list.field] = free.size();
  }
  Rollback();
  return true;
}

std::optional<Reservation> SqlStore::Peek(Error* error) {
  if (!attached_ && !begun_) {
    Fail(error, Error::Kind::Conflict, "Peek before BeginRun or Attach");
    return std::nullopt;
  }
  Reservation next;
  if (empty_) {
    for (const CounterSpec& c : job_.counters) {
      if (c.start > c.last) {
        Fail(error, Error::Kind::Exhausted, "", c.field);
        return std::nullopt;
      }
      next.counters[c.field] = c.start;
    }
    for (const ListSpec& list : job_.lists) {
      if (list.values.empty()) {
        Fail(error, Error::Kind::Exhausted, "", list.field);
        return std::nullopt;
      }
      next.rows[list.field] = 0;
    }
    return next;
  }
  if (!Transaction(false, error)) return std::nullopt;
  auto fail = [&]() -> std::optional<Reservation> {
    Rollback();
    return std::nullopt;
  };
  for (const CounterSpec& c : job_.counters) {
    std::vector<Row> rows;
    if (!Exec("SELECT position FROM eep25_values WHERE job = $1 AND field = $2 AND holder IS NULL "
              "AND position <= $3 ORDER BY position LIMIT 1",
              {job_.name, c.field, static_cast<std::int64_t>(c.last)}, &rows, error))
      return fail();
    std::int64_t value;
    if (!rows.empty()) {
      value = Number(rows[0][0]);
    } else {
      if (!Exec("SELECT next FROM eep25_fields WHERE job = $1 AND field = $2", {job_.name, c.field}, &rows, error))
        return fail();
      value = rows.empty() ? static_cast<std::int64_t>(c.start) : Number(rows[0][0]);
      if (value >= 0 && static_cast<std::int64_t>(c.start) > value) value = static_cast<std::int64_t>(c.start);
      if (value < 0 || static_cast<std::uint64_t>(value) > c.last) {
        Fail(error, Error::Kind::Exhausted, "", c.field);
        return fail();
      }
    }
    next.counters[c.field] = static_cast<std::uint64_t>(value);
  }
  for (const ListSpec& list : job_.lists) {
    std::unordered_map<std::string, bool> held;
    if (!ReadHeld(list.field, &held, error)) return fail();
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < list.values.size() && !first; ++i)
      if (!held.count(list.values[i])) first = i;
    if (!first) {
      Fail(error, Error::Kind::Exhausted, "", list.field);
      return fail();
    }
    next.rows[list.field] = *first;
  }
  Rollback();
  return next;
}

void SqlStore::EndRun() {
  // Only a run that leaves units reserved needs its end told: the next
  // BeginRun looks at runs with reserved units alone, and abandons those of
  // an ended run. A run whose every unit has its record ends without a
  // write (and without the commit's wait).
  if (run_ != 0 && (uncertain_ || !open_.empty())) {
    Error ignored;
    Exec("UPDATE eep25_runs SET ended = $2 WHERE run = $1", {run_, NowUtc()}, nullptr, &ignored);
  }
  run_ = 0;
  begun_ = false;
  open_.clear();
}

}  // namespace store::detail
