#include "cli/job_commands.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "job/job.h"
#include "messages/chip_messages.h"
#include "messages/cli_messages.h"
#include "messages/job_messages.h"
#include "messages/messages.h"
#include "messages/station_messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "station/station.h"
#include "store/log_format.h"
#include "store/store.h"

namespace cli {
namespace {

// Arguments are UTF-8; spelled as UTF-8 the path means the same file
// everywhere (Windows reads a narrow path in its own code page).
std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The job file read and checked; kExitOk, or kExitFileFailed when refused.
int LoadChecked(const Command& c, std::ostream& err, std::optional<job::Job>& loaded) {
  job::LoadResult result = job::LoadJob(FilePath(c.file));
  if (!result.job) {
    Report(err, messages::kJobRefused, messages::DescribeJobProblem(result.problem));
    return kExitFileFailed;
  }
  loaded = std::move(result.job);
  return kExitOk;
}

// --db, else the job's `store`; "" or "sqlite:" is JOB.db beside the job.
std::string StoreUrl(const Command& c, const job::Job& job) { return c.db.empty() ? job.store : c.db; }

std::filesystem::path DefaultSqlite(const job::Job& job) {
  std::filesystem::path path = job.file;
  return path.replace_extension(".db");
}

std::unique_ptr<store::Store> OpenForReading(const Command& c, const job::Job& job, std::ostream& err) {
  store::Error error;
  std::unique_ptr<store::Store> s = store::OpenStore(StoreUrl(c, job), DefaultSqlite(job), &error);
  if (s != nullptr && s->Attach(station::SpecOf(job), &error)) return s;
  Report(err, messages::kStoreFailed, messages::DescribeStoreError(error));
  return nullptr;
}

int Check(const Command& c, const RunStreams& s) {
  std::optional<job::Job> job;
  if (const int loaded = LoadChecked(c, s.err, job); loaded != kExitOk) return loaded;
  s.out << messages::DescribeJobSummary(*job) << '\n';
  std::unique_ptr<store::Store> store = OpenForReading(c, *job, s.err);
  if (store == nullptr) return kExitFileFailed;
  store::Error error;
  const std::optional<store::Reservation> next = store->Peek(&error);
  if (!next) {
    // A counter past its `last`, or a list whose rows are all used: the job
    // cannot give another unit.
    Report(s.err, error.kind == store::Error::Kind::Exhausted ? messages::kJobRefused : messages::kStoreFailed,
           messages::DescribeStoreError(error));
    return kExitFileFailed;
  }
  job::Problem problem;
  const std::optional<std::vector<job::PlannedField>> plan =
      job::PlanUnit(*job, job::UnitValues{next->counters, next->rows}, &problem);
  if (!plan) {
    Report(s.err, messages::kJobRefused, messages::DescribeJobProblem(problem));
    return kExitFileFailed;
  }
  s.out << messages::DescribeUnitPlan(*job, *plan) << '\n';
  store::Totals totals;
  if (!store->Totals(&totals, &error)) {
    Report(s.err, messages::kStoreFailed, messages::DescribeStoreError(error));
    return kExitFileFailed;
  }
  s.out << messages::DescribeStoreTotals(totals) << '\n';
  return kExitOk;
}

int Log(const Command& c, const RunStreams& s) {
  std::optional<job::Job> job;
  if (const int loaded = LoadChecked(c, s.err, job); loaded != kExitOk) return loaded;
  std::unique_ptr<store::Store> store = OpenForReading(c, *job, s.err);
  if (store == nullptr) return kExitFileFailed;
  std::vector<store::LogRow> rows;
  store::Error error;
  if (!store->Log(&rows, &error)) {
    Report(s.err, messages::kStoreFailed, messages::DescribeStoreError(error));
    return kExitFileFailed;
  }
  const std::vector<std::string> fields = station::SpecOf(*job).fields;
  s.out << (c.logFormat == LogFormat::Jsonl ? store::LogJsonl(rows, fields) : store::LogCsv(rows, fields));
  return kExitOk;
}

std::string PathOf(const PortChoice& port) {
  return port.comNumber != 0 ? ports::ComPortPath(port.comNumber) : port.name;
}

std::string ShownName(const PortChoice& port) {
  return port.comNumber != 0 ? "COM" + std::to_string(port.comNumber) : port.name;
}

messages::ChosenPort ChosenPortOf(const PortChoice& port) {
  messages::ChosenPort chosen;
  chosen.number = port.comNumber;
  const ports::ResolvedName resolved = ports::Resolve(PathOf(port));
  chosen.device = resolved.name;
  chosen.backend = resolved.backend;
  chosen.network = resolved.network;
  return chosen;
}

// The exit status a port's end gives: eep25-cli's usual ones.
int StatusOf(const station::PortOutcome& outcome) {
  using Cause = station::Failure::Cause;
  if (!outcome.endedByFailure && (outcome.last.cause == Cause::None || outcome.passed > 0)) return kExitOk;
  switch (outcome.last.cause) {
    case Cause::None:
    case Cause::Stopped:
      return kExitOk;
    case Cause::Mismatch:
      return kExitDiffers;
    case Cause::NoChip:
    case Cause::Protected:
    case Cause::ProtectNotSet:
      return kExitLinkFailed;
    case Cause::Link:
      return messages::SaysPortInUse(outcome.last.linkFailure) ? kExitPortFailed : kExitLinkFailed;
    case Cause::Compose:
    case Cause::Store:
      return kExitFileFailed;
  }
  return kExitLinkFailed;
}

bool UseColour(const Command& c, bool outIsTerminal) {
  if (c.colour != ColourWhen::Auto) return c.colour == ColourWhen::Always;
  const char* noColour = std::getenv("NO_COLOR");
  return outIsTerminal && (noColour == nullptr || *noColour == '\0');
}

int Run(const Command& c, const PortAccess& access, const RunStreams& s, const StopRequest& stop) {
  std::optional<job::Job> job;
  if (const int loaded = LoadChecked(c, s.err, job); loaded != kExitOk) return loaded;
  const std::vector<PortChoice> choices = c.ports.empty() ? std::vector<PortChoice>{c.port} : c.ports;
  std::vector<station::Port> ports;
  for (const PortChoice& choice : choices) {
    serial::OpenError why;
    const std::string path = PathOf(choice);
    std::unique_ptr<SpiBus> bus =
        access.openBus ? access.openBus(path, &why)
                       : ports::OpenBus(path, access.clock != nullptr ? *access.clock : serial::SystemClock(), &why,
                                        access.open);
    if (bus == nullptr) {
      Report(s.err, messages::kPortOpenFailed, messages::DescribeOpenError(why, choice.comNumber));
      return kExitPortFailed;
    }
    station::Port port;
    port.name = ShownName(choice);
    port.programmer = ports::LogName(ports::DescribeBus(*bus));
    port.bus = std::move(bus);
    ports.push_back(std::move(port));
  }

  const bool colour = UseColour(c, s.outIsTerminal);
  const int chipSize = job->chipType->size;
  station::Options options;
  options.station = c.station;
  options.once = c.once;
  options.count = c.count;
  station::Station station(*job, options, [&](const station::Event& e) {
    using Kind = station::Event::Kind;
    using Cause = station::Failure::Cause;
    const auto tell = [&](const char* text) {
      Report(s.err, text,
             e.portName + "\n" + messages::DescribeStationFailure(e.failure, chipSize, ChosenPortOf(choices[e.port])));
    };
    switch (e.kind) {
      case Kind::Abandoned:
        Report(s.err, messages::kUnitAbandoned, messages::DescribeAbandonedUnit(e.abandoned));
        break;
      case Kind::Waiting:
        if (!c.once) s.err << messages::DescribeWaitingForChip(e.portName) << std::endl;
        break;
      case Kind::RemoveChip:
        s.err << messages::DescribeRemoveChip(e.portName) << std::endl;
        break;
      case Kind::Passed:
        s.out << messages::DescribeUnitLine(e, colour) << std::endl;
        break;
      case Kind::Failed:
        // A unit's verdict is a line of the run's output; a chip that could
        // not be read before any unit was reserved only has its cause told.
        if (e.unit != 0) s.out << messages::DescribeUnitLine(e, colour) << std::endl;
        // A stop is told once for the run; values run out too, at its end.
        if (e.failure.cause != Cause::Stopped &&
            !(e.failure.cause == Cause::Store && e.failure.storeError.kind == store::Error::Kind::Exhausted))
          tell(messages::kFailedWord);
        break;
      case Kind::PortEnded:
        // A port that stopped waiting for chips: no chip with --once, or its
        // link failed (the other causes were told with their unit).
        if (e.failure.cause == Cause::NoChip || e.failure.cause == Cause::Link) tell(messages::kPortFailed);
        break;
      case Kind::ChipIn:
      case Kind::Writing:
      case Kind::Verifying:
        break;
    }
  });
  if (stop) station.SetStopRequest(stop);
  const std::string url = StoreUrl(c, *job);
  const std::filesystem::path defaultSqlite = DefaultSqlite(*job);
  std::vector<station::PortOutcome> outcomes;
  store::Error error;
  const bool ran = station.Run(
      ports, [&](store::Error* e) { return store::OpenStore(url, defaultSqlite, e); }, &outcomes, &error);
  if (!ran) {
    Report(s.err, messages::kStoreFailed, messages::DescribeStoreError(error));
    return kExitFileFailed;
  }
  if (const int signal = stop ? stop() : 0; signal != 0) {
    station::Counts counts;
    for (const station::PortOutcome& o : outcomes) {
      counts.passed += o.passed;
      counts.failed += o.failed;
    }
    Report(s.err, messages::DescribeInterrupted(signal), messages::DescribeRunTotals(counts));
    return 128 + signal;
  }
  for (const station::PortOutcome& outcome : outcomes) {
    if (outcome.last.cause == station::Failure::Cause::Store &&
        outcome.last.storeError.kind == store::Error::Kind::Exhausted) {
      Report(s.err, messages::kJobEnded, messages::DescribeStoreError(outcome.last.storeError));
      return kExitFileFailed;
    }
  }
  // --once: each port's chip; the first port that did not pass gives the
  // status. A run that went on until it ended: a port that failed.
  for (const station::PortOutcome& outcome : outcomes) {
    const bool failed = c.once ? outcome.passed == 0 : outcome.endedByFailure;
    if (!failed) continue;
    if (const int status = StatusOf(outcome); status != kExitOk) return status;
  }
  return kExitOk;
}

}  // namespace

int RunJobCommand(const Command& c, const PortAccess& access, const RunStreams& streams, const StopRequest& stop) {
  switch (c.verb) {
    case Verb::JobCheck:
      return Check(c, streams);
    case Verb::JobLog:
      return Log(c, streams);
    default:
      break;
  }
  return Run(c, access, streams, stop);
}

}  // namespace cli
