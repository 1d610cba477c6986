// The store of a production run: the values each unit (one chip) is given,
// reserved before its first byte is written, and the record of every unit.
// One interface with two backends, each a whole file: SQLite
// (store/sqlite_store.cpp, "sqlite:PATH", the embedded default) and
// PostgreSQL (store/postgresql_store.cpp, "postgresql://…", several stations
// on one database). Standard C++ here; the store knows no bus and no job
// file, only the names, numbers and rows the job hands it.
//
// THE GUARANTEE. Whatever the number of threads, processes and stations on
// one database, and whatever crashes among them (kill -9, a power cut, a
// station's cable pulled), the store promises:
//
//  G1 Exclusive: a value (a counter's number, a list's row) is held by at
//     most one unit at a time, and a value that was used up or burnt is never
//     issued again. A reservation is one transaction of the engine (SQLite:
//     BEGIN IMMEDIATE; PostgreSQL: the job's rows locked FOR UPDATE), and
//     every issued value is a row under a unique key (job, field, value), so
//     the engine itself refuses a second holder. A passed unit's values
//     therefore belong to that unit alone, for ever.
//  G2 Used up only by a verified chip: a value leaves the pool for good when
//     its unit is recorded passed, or when it is burnt: the unit failed and
//     the job says on_failure = "burn" (the default), or the unit was
//     abandoned. With on_failure = "reuse" a failed unit's values go back
//     and are issued again before any new value.
//  G3 Each row of a list at most once: a list's rows are issued in file
//     order, keyed by their value, so a list file with rows appended later
//     goes on with the new rows and a row seen before is never issued again.
//  G4 Never a unit without a record: a unit exists from its reservation (one
//     row, "reserved", committed with its values) and ends as passed, failed
//     or abandoned. A unit reserved by a run that died is found by the next
//     run's BeginRun on this job, reported to it, recorded as abandoned, and
//     its values burnt (the chip may hold them); a late record of it from
//     the run taken for dead (a station whose connection the server ended)
//     is refused, so no unit is both abandoned and passed. A reservation or
//     a record that returned true is durable across a power cut (SQLite:
//     synchronous=FULL in WAL mode; PostgreSQL: its commit).
//  G5 Exhaustion is told, not guessed: a counter past its `last`, or a list
//     without a free row, makes Reserve fail with Error::Kind::Exhausted and
//     the field's name, reserving nothing.
//  G6 A refusal damages nothing: a store made by a newer eep25 is refused
//     (NewerSchema) before anything is written to it; a file that is no
//     store is refused and left as it is; a reader (Attach) writes nothing
//     and creates no file.
//
// How a dead run is told from a live one, without a heartbeat of our own:
//  - PostgreSQL: every run holds a session-level advisory lock keyed by its
//    run number for as long as its connection lives; the server drops it when
//    the connection ends (the process died, or its socket was closed; a
//    station gone silent over TCP is found by the server's keepalives, set
//    per session). A run whose lock can be taken is dead.
//  - SQLite (one machine): every run stores its host name, process id and
//    that process's identity (Linux: boot id and the process's start time;
//    Windows: its creation time), so a reused process id is not taken for
//    the run. A run on another host is never judged: its units stay
//    reserved (values held, G1 and G2 hold), and a shared folder across
//    machines is not what the SQLite backend is for.
//  - A Store destroyed without its process dying, with units still
//    reserved, marks its run ended; those units are then abandoned by the
//    next BeginRun.
//  A unit of a dead run stays reserved until some run of its job begins: its
//  values are held meanwhile, never issued.
//
// Threads: one Store object per thread (one connection each); several objects
// in one process, or in several processes and stations, share one database.
// Every call returns false (or null) with *error filled when it fails; no
// call throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store {

// A counter: the values start, start + step, … up to and including last.
// last must be at most 2^63 - 1 (both engines keep signed 64-bit integers).
struct CounterSpec {
  std::string field;
  std::uint64_t start = 0, step = 1, last = 0;
};

// A list: its rows (the column's cells), in file order.
struct ListSpec {
  std::string field;
  std::vector<std::string> values;
};

struct JobSpec {
  std::string name;  // the job's name: the key of its counters, lists and units
  std::string jobSha256, imageSha256;
  std::vector<CounterSpec> counters;
  std::vector<ListSpec> lists;
  std::vector<std::string> fields;  // every field's name, job order: the log's columns
  bool burnOnFailure = true;        // on_failure = "burn"; false: "reuse"
};

struct Error {
  enum class Kind {
    None,
    BadUrl,       // not a store name this program knows ("sqlite:", "postgresql://"); detail: the name
    Unsupported,  // a store this build has no backend for (PostgreSQL on Windows)
    Unreachable,  // the database could not be opened or reached; detail: the engine's text
    NewerSchema,  // made by a newer eep25: refused, left as it is; detail: its version
    Exhausted,    // field: the counter or list that ran out
    Conflict,     // the unit is not (or no more) reserved, or a job the store cannot hold; detail says which
    Busy,         // the database stayed locked by others past the wait (SQLite's busy timeout)
    Io            // any other failure of the engine; detail: its text
  };
  Kind kind = Kind::None;
  std::string field;   // Exhausted: the counter or list that ran out
  std::string detail;  // the engine's own text, or what was refused
};

// What one unit was given: a number per counter, a row (index into this
// run's ListSpec::values) per list.
struct Reservation {
  std::int64_t unit = 0;  // the unit's number, unique in the database, rising
  std::map<std::string, std::uint64_t> counters;
  std::map<std::string, std::size_t> rows;
};

// Where a unit is programmed: logged with it.
struct UnitContext {
  std::string station, port, programmer, chip;
};

// A field's value as logged ("1000", "0A1B…"). Reserve stores the counters'
// numbers (decimal) and the lists' rows; RecordPassed and RecordFailed
// replace them with what the station hands over (every field, checksums and
// values read from the chip too).
struct FieldValue {
  std::string name, text;
};

struct AbandonedUnit {
  std::int64_t unit = 0;
  std::string station, port;
  std::string reservedAt;  // UTC ISO 8601
  std::vector<FieldValue> values;
};

struct LogRow {
  std::int64_t unit = 0;
  std::string time;  // UTC ISO 8601 ("2027-01-04T05:27:24.123Z"): when recorded, or reserved while reserved
  std::string station, port, programmer, chip;
  std::string result;  // "passed" | "failed" | "abandoned" | "reserved"
  std::string cause;   // failed: as recorded; abandoned: "abandoned"
  std::int64_t durationMs = 0;
  std::string imageSha256, jobSha256;
  std::vector<FieldValue> values;  // one per JobSpec::fields, in that order ("" where none)
};

struct Totals {
  int passed = 0, failed = 0, abandoned = 0, reserved = 0;
  std::map<std::string, std::uint64_t> left;  // counter or list field -> values left to issue
};

class Store {
 public:
  virtual ~Store() = default;

  // For a run: creates the tables on first use (with their schema version;
  // a newer one is refused with NewerSchema and nothing written), adds the
  // job's counters and its lists' rows (rows appended to a list since are
  // added after the others), and records as abandoned, values burnt, every
  // unit of this job reserved by a run that died; those are put in *found
  // (may be null), oldest first. Once per object, before Reserve. The run
  // itself is registered as live with its first reservation, in that
  // reservation's transaction: until then it holds nothing.
  virtual bool BeginRun(const JobSpec& job, const std::string& station, std::vector<AbandonedUnit>* found,
                        Error* error) = 0;

  // For a reader (`job log`, `job check`): reads only, never writes, never
  // creates a file or a table. A store that does not exist yet reads as
  // empty; a newer one is refused. Then Log, Totals and Peek work; Reserve
  // and the records do not.
  virtual bool Attach(const JobSpec& job, Error* error) = 0;

  // Reserves the next value of every counter and list of the job, in one
  // transaction, and records the unit as reserved (G1, G4). Exhausted (with
  // the field) reserves nothing.
  virtual std::optional<Reservation> Reserve(const UnitContext& where, Error* error) = 0;

  // The unit's verify passed: its values are used up for good (G2).
  // Conflict when the unit is not reserved in this job (already recorded,
  // or abandoned by another run that took this one for dead).
  virtual bool RecordPassed(std::int64_t unit, const std::vector<FieldValue>& values, std::int64_t durationMs,
                            Error* error) = 0;

  // The unit failed with `cause` ("stopped" when the run was told to stop):
  // its values burnt or returned per JobSpec::burnOnFailure (G2).
  virtual bool RecordFailed(std::int64_t unit, const std::string& cause, const std::vector<FieldValue>& values,
                            std::int64_t durationMs, Error* error) = 0;

  // Every unit of this job, oldest first.
  virtual bool Log(std::vector<LogRow>* rows, Error* error) = 0;

  virtual bool Totals(struct Totals* totals, Error* error) = 0;

  // What Reserve would give now, reserving nothing (unit 0). Exhausted like
  // Reserve.
  virtual std::optional<Reservation> Peek(Error* error) = 0;
};

// "sqlite:PATH" (a relative PATH is taken from the working folder: a
// caller resolves a job file's own against the job's folder first);
// "sqlite:" or "" (the job's default) = `defaultSqlite` (JOB.db beside the
// job file); "postgresql://user@host:port/db" or
// "postgres://…" (a libpq URI, also "postgresql:///db?host=/run/dir" for a
// Unix socket). Null with *error on failure: BadUrl, Unsupported (PostgreSQL
// in a build without libpq), Unreachable (PostgreSQL only: a SQLite file is
// opened by BeginRun or Attach).
std::unique_ptr<Store> OpenStore(const std::string& url, const std::filesystem::path& defaultSqlite, Error* error);

// The schema version this build writes and reads.
inline constexpr int kSchemaVersion = 1;

}  // namespace store
