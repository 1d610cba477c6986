#include "station/station.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "chips/instructions.h"
#include "device/eeprom.h"

namespace station {

std::string_view CauseWord(Failure::Cause cause) {
  switch (cause) {
    case Failure::Cause::None:
      return "";
    case Failure::Cause::NoChip:
      return "no-chip";
    case Failure::Cause::Link:
      return "link";
    case Failure::Cause::Protected:
      return "protected";
    case Failure::Cause::Mismatch:
      return "mismatch";
    case Failure::Cause::ProtectNotSet:
      return "protect-not-set";
    case Failure::Cause::Compose:
      return "compose";
    case Failure::Cause::Stopped:
      return "stopped";
    case Failure::Cause::Store:
      return "store";
  }
  return "";
}

store::JobSpec SpecOf(const job::Job& job) {
  store::JobSpec jobSpec;
  jobSpec.name = job.name;
  jobSpec.jobSha256 = job.sha256;
  jobSpec.imageSha256 = job.imageSha256;
  jobSpec.burnOnFailure = job.burnOnFailure;
  for (const job::Field& field : job.fields) {
    jobSpec.fields.push_back(field.name);
    if (field.kind == job::FieldKind::Counter)
      jobSpec.counters.push_back({field.name, field.counter.start, field.counter.step, field.counter.last});
    else if (field.kind == job::FieldKind::List)
      jobSpec.lists.push_back({field.name, field.list.rows});
  }
  return jobSpec;
}

ChipGeometry GeometryOf(const job::Job& job) {
  ChipGeometry geometry = ::GeometryOf(*job.chipType, job.page);
  if (job.permanent) geometry.permanent = ChipRange{job.permanent->first, job.permanent->last};
  return geometry;
}

namespace {

std::vector<store::FieldValue> StoreValues(const std::vector<job::FieldValue>& values) {
  std::vector<store::FieldValue> out;
  out.reserve(values.size());
  for (const job::FieldValue& v : values) out.push_back({v.name, v.text});
  return out;
}

// BP1:BP0 for the job's `protect`.
std::uint8_t ProtectBits(job::Protect protect) {
  switch (protect) {
    case job::Protect::None:
      return 0x00;
    case job::Protect::UpperQuarter:
      return 0x04;
    case job::Protect::UpperHalf:
      return 0x08;
    case job::Protect::All:
      return 0x0C;
  }
  return 0x00;
}

// WREN and WRSR with BP1:BP0 set to `bits` (the bits above them kept as
// they were), waited for, and the status read again into *after, for the
// caller to see that the chip took it (WP held low with WPEN set refuses).
LinkResult SetBlockProtection(SpiBus& bus, std::uint8_t status, std::uint8_t bits, std::uint8_t* after) {
  if (const LinkResult r = WriteEnable(bus, true); r != LinkResult::Ok) return r;
  // Bits 0 and 1 are read-only.
  std::array<std::uint8_t, 2> frame{kWrsr, static_cast<std::uint8_t>((status & 0xF0) | bits)};
  if (const LinkResult r = bus.Transfer(frame.data(), 2); r != LinkResult::Ok) return r;
  const StopDeferral cycle(bus);  // the status register's write cycle, as for a WRITE
  if (const LinkResult r = WaitWhileBusy(bus); r != LinkResult::Ok) return r;
  LinkResult r = LinkResult::Ok;
  *after = ReadStatus(bus, &r);
  return r;
}

Failure LinkFailureOf(const SpiBus& bus, LinkResult result) {
  Failure failure;
  failure.cause = result == LinkResult::Stopped ? Failure::Cause::Stopped : Failure::Cause::Link;
  failure.link = result;
  failure.linkFailure = bus.LastFailure();
  return failure;
}

std::int64_t Milliseconds(serial::Clock::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

struct Station::PortRun {
  std::size_t index = 0;
  Port* port = nullptr;
  std::unique_ptr<store::Store> store;
  PortOutcome outcome;
  bool ended = false;  // the port's loop is to end
};

Station::Station(const job::Job& job, Options options, Observer observer)
    : job_(job), options_(std::move(options)), observer_(std::move(observer)), geometry_(GeometryOf(job)) {}

void Station::RequestStop() { stop_ = true; }

bool Station::StopRequested() const { return stop_ || (external_ && external_() != 0); }

void Station::Tell(Event event) {
  const std::lock_guard lock(mutex_);
  event.counts = counts_;
  if (observer_) observer_(event);
}

Station::Slot Station::TakeSlot() {
  const std::lock_guard lock(mutex_);
  if (finished_) return Slot::Finished;
  if (options_.count && counts_.passed + inFlight_ >= *options_.count) return Slot::Full;
  ++inFlight_;
  return Slot::Taken;
}

void Station::GiveBackSlot(bool passed) {
  const std::lock_guard lock(mutex_);
  --inFlight_;
  if (passed) ++counts_.passed;
  else ++counts_.failed;
  if (options_.count && counts_.passed >= *options_.count) finished_ = true;
}

bool Station::Run(std::vector<Port>& ports, const StoreOpener& openStore, std::vector<PortOutcome>* outcomes,
                  store::Error* error) {
  const store::JobSpec jobSpec = SpecOf(job_);
  std::vector<PortRun> runs(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    PortRun& run = runs[i];
    run.index = i;
    run.port = &ports[i];
    run.store = openStore(error);
    if (run.store == nullptr) return false;
    std::vector<store::AbandonedUnit> found;
    if (!run.store->BeginRun(jobSpec, options_.station, &found, error)) return false;
    for (store::AbandonedUnit& unit : found) {
      Event event;
      event.kind = Event::Kind::Abandoned;
      event.port = i;
      event.portName = ports[i].name;
      event.unit = unit.unit;
      event.abandoned = std::move(unit);
      Tell(std::move(event));
    }
    ports[i].bus->SetStopRequest([this] { return StopRequested(); });
  }
  if (runs.size() == 1) {
    RunPort(runs[0]);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (PortRun& run : runs) threads.emplace_back([this, &run] { RunPort(run); });
    for (std::thread& thread : threads) thread.join();
  }
  if (outcomes != nullptr) {
    outcomes->clear();
    for (PortRun& run : runs) outcomes->push_back(run.outcome);
  }
  return true;
}

// Probes until a chip is seen answering twice kSeenAgain apart (`present`)
// or seen not answering twice (`!present`). False when the wait ended
// otherwise: a stop, the run's end, the link failing (run.outcome.last), or
// with `once` no chip there now.
bool Station::WaitForChip(PortRun& run, bool present) {
  SpiBus& bus = *run.port->bus;
  serial::Clock& clock = bus.Clock();
  bool seenOnce = false;
  for (;;) {
    {
      // The run's last unit is done: the operator is told to take the chip
      // out, but the run does not wait for it.
      const std::lock_guard lock(mutex_);
      if (finished_) return false;
    }
    if (StopRequested()) return false;
    const ProbeResult probe = ProbeChip(bus);
    if (probe.answer == ProbeResult::Answer::LinkFailed) {
      if (probe.link == LinkResult::Stopped || StopRequested()) return false;
      run.outcome.last = LinkFailureOf(bus, probe.link);
      run.outcome.endedByFailure = true;
      return false;
    }
    const bool answers = probe.answer == ProbeResult::Answer::Answered;
    if (options_.once && present) {
      if (answers) return true;
      run.outcome.last.cause = Failure::Cause::NoChip;
      run.outcome.last.probe = probe.answer;
      run.outcome.endedByFailure = true;
      return false;
    }
    if (answers == present) {
      if (seenOnce) return true;
      seenOnce = true;
      clock.SleepFor(kSeenAgain);
      continue;
    }
    seenOnce = false;
    clock.SleepFor(kProbePause);
  }
}

void Station::RunPort(PortRun& run) {
  while (!run.ended) {
    if (StopRequested()) break;
    {
      Event event;
      event.kind = Event::Kind::Waiting;
      event.port = run.index;
      event.portName = run.port->name;
      Tell(std::move(event));
    }
    if (!WaitForChip(run, true)) break;
    ProgramUnit(run);
    if (run.ended || options_.once) break;
    {
      Event event;
      event.kind = Event::Kind::RemoveChip;
      event.port = run.index;
      event.portName = run.port->name;
      Tell(std::move(event));
    }
    if (!WaitForChip(run, false)) break;
  }
  Event event;
  event.kind = Event::Kind::PortEnded;
  event.port = run.index;
  event.portName = run.port->name;
  if (run.outcome.endedByFailure) event.failure = run.outcome.last;
  Tell(std::move(event));
}

void Station::ProgramUnit(PortRun& run) {
  SpiBus& bus = *run.port->bus;
  serial::Clock& clock = bus.Clock();
  const auto began = clock.Now();
  const ChipProfile profile(geometry_);
  auto event = [&](Event::Kind kind) {
    Event e;
    e.kind = kind;
    e.port = run.index;
    e.portName = run.port->name;
    return e;
  };
  Tell(event(Event::Kind::ChipIn));

  // A failure before the reservation: the chip was not touched for this
  // job, and there is no unit to record.
  auto failEarly = [&](const Failure& failure) {
    run.outcome.last = failure;
    ++run.outcome.failed;
    Event e = event(Event::Kind::Failed);
    e.failure = failure;
    e.durationMs = Milliseconds(clock.Now() - began);
    Tell(std::move(e));
  };

  std::vector<std::uint8_t> reading(static_cast<std::size_t>(geometry_.size), 0xFF);
  if (const LinkResult r = ReadWholeChip(bus, profile, reading); r != LinkResult::Ok) {
    failEarly(LinkFailureOf(bus, r));
    if (r != LinkResult::Stopped) return;
    run.ended = true;
    return;
  }
  LinkResult statusRead = LinkResult::Ok;
  const std::uint8_t status = ReadStatus(bus, &statusRead);
  if (statusRead != LinkResult::Ok) {
    failEarly(LinkFailureOf(bus, statusRead));
    if (statusRead == LinkResult::Stopped) run.ended = true;
    return;
  }

  // With --count, the units under way on the other ports may be the last
  // ones: this one waits to see whether they pass.
  for (Slot slot = TakeSlot(); slot != Slot::Taken; slot = TakeSlot()) {
    if (slot == Slot::Finished || StopRequested()) {
      // The run's count was reached by the others meanwhile: this chip is
      // left as it was.
      run.ended = true;
      return;
    }
    clock.SleepFor(kProbePause);
  }
  store::Error storeError;
  const store::UnitContext where{options_.station, run.port->name, run.port->programmer, job_.chipName};
  const std::optional<store::Reservation> reservation = run.store->Reserve(where, &storeError);
  if (!reservation) {
    {
      const std::lock_guard lock(mutex_);
      --inFlight_;
      // A counter or list that ran out ends every port: no unit can start.
      if (storeError.kind == store::Error::Kind::Exhausted) finished_ = true;
    }
    Failure failure;
    failure.cause = Failure::Cause::Store;
    failure.storeError = storeError;
    run.outcome.last = failure;
    run.outcome.endedByFailure = true;
    run.ended = true;
    Event e = event(Event::Kind::Failed);
    e.failure = failure;
    Tell(std::move(e));
    return;
  }

  // From here on the unit gets a record, whatever happens.
  std::vector<job::FieldValue> values;
  auto record = [&](const Failure& failure) {
    const std::int64_t duration = Milliseconds(clock.Now() - began);
    const bool passed = failure.cause == Failure::Cause::None;
    store::Error error;
    const bool recorded =
        passed ? run.store->RecordPassed(reservation->unit, StoreValues(values), duration, &error)
               : run.store->RecordFailed(reservation->unit, std::string(CauseWord(failure.cause)), StoreValues(values),
                                         duration, &error);
    Event e = event(passed && recorded ? Event::Kind::Passed : Event::Kind::Failed);
    e.unit = reservation->unit;
    e.values = values;
    e.durationMs = duration;
    e.recorded = recorded;
    if (!recorded) {
      // The unit stays reserved in the store, and the next run finds it
      // abandoned; this port's store is no longer to be trusted.
      Failure lost;
      lost.cause = Failure::Cause::Store;
      lost.storeError = error;
      e.failure = passed ? lost : failure;
      run.outcome.last = lost;
      run.outcome.endedByFailure = true;
      run.ended = true;
      GiveBackSlot(false);
      ++run.outcome.failed;
    } else {
      e.failure = failure;
      if (!passed) run.outcome.last = failure;
      GiveBackSlot(passed);
      ++(passed ? run.outcome.passed : run.outcome.failed);
      if (failure.cause == Failure::Cause::Stopped) run.ended = true;
    }
    Tell(std::move(e));
  };

  job::UnitValues unitValues{reservation->counters, reservation->rows};
  job::Problem problem;
  const std::optional<job::Unit> unit = job::ComposeUnit(job_, unitValues, reading, &problem);
  if (!unit) {
    Failure failure;
    failure.cause = Failure::Cause::Compose;
    failure.problem = problem;
    record(failure);
    return;
  }
  values = unit->values;

  const WritePlan plan = PlanWrite(profile, bus.FrameLimit(), unit->image, std::span<const std::uint8_t>(reading));
  if (const std::optional<ProtectedRange> range = ProtectionOf(geometry_, status)) {
    if (const int first = FirstPlannedIn(plan, *range); first >= 0) {
      Failure failure;
      failure.cause = Failure::Cause::Protected;
      failure.range = *range;
      failure.status = status;
      failure.address = std::max(first, range->first);
      record(failure);
      return;
    }
  }

  {
    Event e = event(Event::Kind::Writing);
    e.total = static_cast<int>(plan.chunks.size()) * plan.chunkBytes;
    Tell(e);
  }
  const int totalBytes = static_cast<int>(plan.chunks.size()) * plan.chunkBytes;
  int chunksDone = 0;
  const PlanResult written = WritePlanned(bus, profile, unit->image, plan, [&](int, int) {
    ++chunksDone;
    Event e = event(Event::Kind::Writing);
    e.done = chunksDone * plan.chunkBytes;
    e.total = totalBytes;
    Tell(std::move(e));
  });
  if (written.link != LinkResult::Ok) {
    Failure failure = LinkFailureOf(bus, written.link);
    if (StopRequested()) failure.cause = Failure::Cause::Stopped;
    failure.chunksWritten = written.chunksWritten;
    failure.chunksPlanned = static_cast<int>(plan.chunks.size());
    record(failure);
    return;
  }

  // The write has ended: a stop asked for now does not leave the unit
  // half-judged; the comparison and the protection are finished first.
  const StopDeferral finish(bus);
  if (job_.verify) {
    Tell(event(Event::Kind::Verifying));
    const CompareResult compared = CompareWholeChip(bus, profile, unit->image);
    if (compared.link != LinkResult::Ok) {
      record(LinkFailureOf(bus, compared.link));
      return;
    }
    if (!compared.equal) {
      Failure failure;
      failure.cause = Failure::Cause::Mismatch;
      failure.address = compared.address;
      failure.chipByte = compared.chipByte;
      failure.imageByte = compared.imageByte;
      record(failure);
      return;
    }
  }
  if (const std::uint8_t bits = ProtectBits(job_.protect); bits != 0 && (status & kStatusBlockProtect) != bits) {
    std::uint8_t after = 0;
    if (const LinkResult r = SetBlockProtection(bus, status, bits, &after); r != LinkResult::Ok) {
      record(LinkFailureOf(bus, r));
      return;
    }
    if ((after & kStatusBlockProtect) != bits) {
      Failure failure;
      failure.cause = Failure::Cause::ProtectNotSet;
      failure.status = after;
      record(failure);
      return;
    }
  }
  record(Failure{});
}

}  // namespace station
