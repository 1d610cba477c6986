// The station of a production run: the loop that waits for chips on its
// buses and programs each one as a unit of the job (job/job.h), with the
// values the store reserves for it (store/store.h), one thread per bus.
// The command line (`eep25-cli job run`) and the window both drive it; it
// shows nothing itself, and tells what happens through an Observer, as
// data.
//
// One port, over and over:
//   1. Waits for a chip: ProbeChip answers, and answers again kSeenAgain
//      later on the bus's clock (a chip half in its socket is not taken).
//   2. Reads the whole chip: the from_chip fields and the part's permanent
//      block come from it, and only the chunks that differ are written.
//   3. Reserves the unit's values in the store. Nothing before this point
//      records anything; from here on the unit always gets a record.
//   4. Composes the unit (job::ComposeUnit), refuses a write that block
//      protection would keep from taking, writes (PlanWrite, WritePlanned),
//      compares when the job says `verify`, sets the job's block protection
//      after a good write, and records the unit passed or failed with its
//      cause word (CauseWord) and its duration.
//   5. Waits until the chip is taken out: the probe fails, and fails again
//      kSeenAgain later. Then back to 1.
// With `once`, a port programs the chip that is there now (one probe) and
// ends, without waiting for it to be taken out. With `count`, no unit is
// reserved past the count: a port whose chip comes while the last units are
// under way on other ports waits to see whether they pass, and once the
// count has passed every port ends (the last chip is not waited out).
// A counter or list that runs out ends every port the same way.
//
// Why the write that had ended is finished rather than stopped: its chip
// holds the whole unit, and recording it failed would, with on_failure =
// "reuse", give its serial to another board as well.
//
// Stopping: RequestStop (or the station's StopRequest saying non-zero)
// refuses each bus's next transaction (SpiBus::SetStopRequest). A write
// under way ends at a page boundary and its unit is recorded failed with
// the cause "stopped"; a write that had ended is still compared, protected
// and recorded as it would have been. Every port's thread has ended when
// Run returns.
//
// Every store call of a port is on that port's own Store object, opened for
// it (store::OpenStore) and begun (BeginRun) before any thread starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/family_ops.h"
#include "device/spi_bus.h"
#include "job/job.h"
#include "store/store.h"

namespace station {

// How long a chip must keep answering (or keep silent) to count as put in
// (or taken out): the two probes are this far apart.
inline constexpr std::chrono::milliseconds kSeenAgain{200};
// The pause between two probes while nothing changes.
inline constexpr std::chrono::milliseconds kProbePause{100};

// Why a unit, or a port, failed.
struct Failure {
  enum class Cause {
    None,
    NoChip,         // once: no chip answered the probe (`probe`)
    Link,           // a transaction failed (`link`, `linkFailure`), or the chip never finished a cycle
    Protected,      // block protection (`range`) covers what the unit must change (`address`)
    Mismatch,       // the comparison after the write found `address` holding `chipByte`, not `imageByte`
    ProtectNotSet,  // the job's block protection did not take: the status read `status` afterwards
    Compose,        // the unit could not be composed (`problem`)
    Stopped,        // a stop was requested
    Store,          // the store refused (`storeError`); Exhausted: a counter or list ran out
  };
  Cause cause = Cause::None;
  LinkResult link = LinkResult::Ok;
  LinkFailure linkFailure;
  ProbeResult::Answer probe = ProbeResult::Answer::Answered;
  ProtectedRange range;
  int address = 0;
  std::uint8_t chipByte = 0, imageByte = 0, status = 0;
  job::Problem problem;
  store::Error storeError;
  // For a unit's failure after the write had begun: how much of the chip
  // may hold this unit's data.
  int chunksWritten = 0, chunksPlanned = 0;
};

// The word a failed unit's record carries as its cause, for the log and
// the scripts that read it: "stopped", "link", "protected", "mismatch",
// "protect-not-set", "compose", "store". Never changes once shipped.
std::string_view CauseWord(Failure::Cause cause);

// The run's counts so far, every port together.
struct Counts {
  int passed = 0;
  int failed = 0;
};

struct Event {
  enum class Kind {
    Abandoned,    // BeginRun found a unit of a dead run (`abandoned`): recorded abandoned, values burnt
    Waiting,      // the port waits for a chip
    ChipIn,       // a chip is in: it is read
    Writing,      // `done` of `total` bytes written (also once with done 0 before the first)
    Verifying,    // the comparison after the write
    Passed,       // the unit passed: `unit`, `values`, `durationMs`, `counts`
    Failed,       // the unit failed: `failure`, and when it had a unit, `unit`, `values`, `durationMs`
    RemoveChip,   // the unit is recorded: take the chip out
    PortEnded,    // the port's thread ends: `failure` says why when it was not a stop or the end of the run
  };
  Kind kind = Kind::Waiting;
  std::size_t port = 0;  // index into the ports handed to Run
  std::string portName;
  int done = 0, total = 0;
  std::int64_t unit = 0;  // 0: no unit was reserved (a failure before the reservation)
  std::vector<job::FieldValue> values;
  std::int64_t durationMs = 0;
  Failure failure;
  bool recorded = false;  // Failed: whether the store took the unit's record
  Counts counts;
  store::AbandonedUnit abandoned;
};

// Told every event, one at a time (the station holds a lock around each
// call), on the port's thread. It must not call back into the station
// except RequestStop.
using Observer = std::function<void(const Event&)>;

// One bus of the station.
struct Port {
  std::string name;        // as the operator named it ("COM3", "sim:25AA02E48:a.bin")
  std::string programmer;  // what kind of programmer, for the log ("DTR bridge", "CH341A")
  std::unique_ptr<SpiBus> bus;
};

struct Options {
  std::string station;     // the station's name in the log
  bool once = false;       // each port programs the chip there now, then ends
  std::optional<int> count;  // the run ends after this many passed units, every port together
};

// Opens a Store for one port's thread (store::OpenStore with the job's URL).
using StoreOpener = std::function<std::unique_ptr<store::Store>(store::Error*)>;

// What became of one port.
struct PortOutcome {
  int passed = 0, failed = 0;
  Failure last;  // the last failure (of a unit or of the port), Cause::None when there was none
  bool endedByFailure = false;  // the port ended because of `last` (not a stop, count or once)
};

// The store's view of the job, from the job: its name, SHA-256s, counters,
// lists, fields and on_failure.
store::JobSpec SpecOf(const job::Job& job);

// The job's chip as the engine works it: the part's page and permanent block.
ChipGeometry GeometryOf(const job::Job& job);

class Station {
 public:
  Station(const job::Job& job, Options options, Observer observer);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Opens and begins a store for each port (`abandoned` events for what
  // BeginRun found), then runs every port on a thread of its own until the
  // run ends: a stop, the count reached, each port's once done, a counter
  // or list exhausted (which ends every port), or every port failed. False
  // with *error when a store could not be opened or begun: then no chip was
  // touched.
  bool Run(std::vector<Port>& ports, const StoreOpener& openStore, std::vector<PortOutcome>* outcomes,
           store::Error* error);

  // Asks every port to stop; may be called from any thread (a signal
  // handler's flag is better read through SetStopRequest).
  void RequestStop();
  // Also asked, before every transaction, whether to stop (non-zero).
  void SetStopRequest(std::function<int()> request) { external_ = std::move(request); }
  bool StopRequested() const;

 private:
  struct PortRun;
  void RunPort(PortRun& run);
  bool WaitForChip(PortRun& run, bool present);
  void ProgramUnit(PortRun& run);
  void Tell(Event event);
  enum class Slot { Taken, Full, Finished };
  Slot TakeSlot();
  void GiveBackSlot(bool passed);

  const job::Job& job_;
  Options options_;
  Observer observer_;
  ChipGeometry geometry_;
  std::function<int()> external_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards what follows, and each call of observer_
  bool finished_ = false;  // the count reached or a counter exhausted: no new unit starts
  Counts counts_;
  int inFlight_ = 0;       // units started and not yet recorded, for the count
};

}  // namespace station
