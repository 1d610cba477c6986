// What a production job costs beyond the write itself, in-process against
// simulated 25AA02E48 chips on the real clock (the chip's write cycle at its
// default 5 ms), every chip erased (its factory ID kept) before each unit, as
// chips come from the reel:
//   - JobOnce/sqlite: `job run JOB --once` against `write` of the same image
//     on the same chip, one after the other in each iteration; `extra_ms` is
//     the job's cost per unit (reading the job, its fields, the store's
//     reservation and record), `ratio` the job's time over the write's
//     (goal: at most 1.05);
//   - JobOnce/postgresql: the same on a private PostgreSQL cluster of this
//     machine with fsync on (goal: extra_ms at most 10);
//   - JobLoop/sqlite: the station's loop as `job run` runs it, chip after
//     chip in a simulated socket that the benchmark empties and fills as the
//     station asks (the chip erased meanwhile): `unit_ms` is the time from
//     the chip seen to its record (read, reservation, write, comparison,
//     record), against the same `write` as above; the operator's 200 ms
//     waits are not counted (goal: ratio at most 1.05);
//   - FourPorts: `job run --once` on 4 ports at once, each chip behind an
//     adapter holding each reply 1 ms (?latency=1), against the same run on
//     one port; `ratio` is the 4-port run's time over the 1-port run's,
//     the time per unit on each port (goal: at most 1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "job/job.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "station/station.h"
#include "store/store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/sample_job.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

void PutFile(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using support::FileBytes;

// The job of the README's board: a serial counter, a CRC, the EUI-48.
support::SampleJob BenchJob() {
  support::SampleJob job;
  job.name = "bench";
  job.file = "bench.toml";
  job.serialStart = 1;
  job.serialLast = 100000000;
  job.listField.clear();
  return job;
}

class Bench {
 public:
  Bench() {
    image_ = support::SampleJobImage();
    job_ = support::WriteSampleJob(dir_.path(), BenchJob()).job;
  }

  std::string Job() const { return job_.string(); }
  fs::path Chip(const std::string& name) const { return dir_ / (name + ".bin"); }

  // The chip's file erased outside its ID (made by a first open when new).
  void Erase(const std::string& name) {
    std::vector<std::uint8_t> chip = FileBytes(Chip(name));
    if (chip.size() != 256) {
      Run({"--port", "sim:25AA02E48:" + Chip(name).string(), "--chip", "25AA02E48", "dump"});
      chip = FileBytes(Chip(name));
    }
    for (int a = 0; a < 0xC0; ++a) chip[static_cast<std::size_t>(a)] = 0xFF;
    PutFile(Chip(name), chip);
  }

  // The image a write gives the chip: the job's image with the chip's ID,
  // as the part's block is never written.
  std::string WriteImage(const std::string& name) {
    std::vector<std::uint8_t> bytes = image_;
    const std::vector<std::uint8_t> chip = FileBytes(Chip(name));
    std::copy(chip.begin() + 0xC0, chip.end(), bytes.begin() + 0xC0);
    const fs::path file = dir_ / (name + "-image.bin");
    PutFile(file, bytes);
    return file.string();
  }

  // One run of eep25-cli; its wall time, or a negative time when it failed.
  static Seconds Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    const int status = cli::RunCli(args, out, err, false);
    const Seconds spent = std::chrono::steady_clock::now() - start;
    return status == cli::kExitOk ? spent : Seconds(-1);
  }

 private:
  support::TempDir dir_{"eep25-job-bench-"};
  std::vector<std::uint8_t> image_;
  fs::path job_;
};

support::PostgresCluster* Cluster(std::string* why) {
  static support::PostgresCluster cluster;
  static std::string reason;
  static const bool up = !support::PostgresCluster::FindBinaries(&reason).empty() && cluster.Start(&reason, true);
  *why = reason;
  return up ? &cluster : nullptr;
}

void JobOnce(benchmark::State& state, bool postgresql) {
  sim::ResetSimulators();
  Bench bench;
  std::string db;
  if (postgresql) {
    std::string why;
    support::PostgresCluster* cluster = Cluster(&why);
    if (cluster != nullptr) db = cluster->NewDatabase(&why);
    if (db.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const std::string port = "sim:25AA02E48:" + bench.Chip("a").string();
  bench.Erase("a");
  const std::string image = bench.WriteImage("a");
  Seconds writes{}, jobs{};
  for (auto _ : state) {
    bench.Erase("a");
    const Seconds write = Bench::Run({"--port", port, "--chip", "25AA02E48", "write", image});
    bench.Erase("a");
    std::vector<std::string> args = {"job", "run", bench.Job(), "--port", port, "--once"};
    if (!db.empty()) args.insert(args.end(), {"--db", db});
    const Seconds job = Bench::Run(args);
    if (write < Seconds::zero() || job < Seconds::zero()) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(job.count());
    writes += write;
    jobs += job;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["write_ms"] = writes.count() * 1000 / n;
  state.counters["job_ms"] = jobs.count() * 1000 / n;
  state.counters["extra_ms"] = (jobs - writes).count() * 1000 / n;
  state.counters["ratio"] = jobs.count() / writes.count();
}

// One chip after another through the station on the real clock. The
// observer plays the operator on the port's own thread, which alone uses
// the bridge: out goes the chip when the station asks, and back in, erased,
// when it waits again.
void JobLoop(benchmark::State& state) {
  sim::ResetSimulators();
  Bench bench;
  bench.Erase("w");
  const std::string writePort = "sim:25AA02E48:" + bench.Chip("w").string();
  const std::string image = bench.WriteImage("w");
  Seconds writes{};
  int writeRuns = 0;
  for (int i = 0; i < 10; ++i) {
    bench.Erase("w");
    const Seconds write = Bench::Run({"--port", writePort, "--chip", "25AA02E48", "write", image});
    if (write < Seconds::zero()) {
      state.SkipWithError("the write failed");
      return;
    }
    writes += write;
    ++writeRuns;
  }

  const job::LoadResult loaded = job::LoadJob(bench.Job());
  if (!loaded.job) {
    state.SkipWithError("the job did not load");
    return;
  }
  bench.Erase("loop");
  const fs::path flag = bench.Chip("loop").replace_extension(".in");
  std::ofstream(flag) << "in";
  sim::Bridge bridge(*sim::FindChipModel("25AA02E48"), bench.Chip("loop"));
  sim::AdapterSettings adapter;
  adapter.socket = flag;
  std::vector<station::Port> ports(1);
  ports[0].name = "loop";
  ports[0].programmer = "sim";
  ports[0].bus = std::make_unique<DtrBridge>(sim::OpenBridgePort(bridge, adapter), serial::SystemClock());
  std::vector<std::uint8_t> erased(bridge.Chip().Bytes().begin(), bridge.Chip().Bytes().end());
  std::fill(erased.begin(), erased.begin() + 0xC0, 0xFF);

  const int units = static_cast<int>(state.max_iterations);
  station::Options options;
  options.count = units;
  Seconds unitsTime{};
  std::chrono::steady_clock::time_point chipIn;
  bool out = false;
  station::Station station(*loaded.job, options, [&](const station::Event& e) {
    using Kind = station::Event::Kind;
    if (e.kind == Kind::ChipIn) chipIn = std::chrono::steady_clock::now();
    if (e.kind == Kind::Passed) unitsTime += std::chrono::steady_clock::now() - chipIn;
    if (e.kind == Kind::RemoveChip) {
      fs::remove(flag);
      bridge.Chip().SetBytes(erased);
      PutFile(bench.Chip("loop"), erased);  // a chip put back is read from its file
      out = true;
    }
    if (e.kind == Kind::Waiting && out) {
      std::ofstream(flag) << "in";
      out = false;
    }
  });
  const std::string db = "sqlite:" + bench.Chip("loop").replace_extension(".db").string();
  std::vector<station::PortOutcome> outcomes;
  store::Error error;
  for (auto _ : state) {
    // The whole run in the first iteration; each unit's time is set below.
    if (outcomes.empty() &&
        !station.Run(ports, [&](store::Error* e) { return store::OpenStore(db, {}, e); }, &outcomes, &error)) {
      state.SkipWithError(error.detail.c_str());
      return;
    }
    state.SetIterationTime(unitsTime.count() / units);
  }
  if (outcomes.empty() || outcomes[0].passed != units) {
    state.SkipWithError("not every unit passed");
    return;
  }
  const double write = writes.count() / writeRuns;
  const double unit = unitsTime.count() / units;
  state.counters["write_ms"] = write * 1000;
  state.counters["unit_ms"] = unit * 1000;
  state.counters["ratio"] = unit / write;
}

void FourPorts(benchmark::State& state) {
  sim::ResetSimulators();
  Bench bench;
  const std::string db = "sqlite:" + bench.Chip("store").replace_extension(".db").string();
  const char* names[] = {"p0", "p1", "p2", "p3"};
  std::vector<std::string> four = {"job", "run", bench.Job(), "--once", "--db", db};
  for (const char* name : names)
    four.insert(four.end(), {"--port", "sim:25AA02E48:" + bench.Chip(name).string() + "?latency=1"});
  const std::vector<std::string> one = {"job",  "run", bench.Job(), "--once", "--db", db,
                                        "--port", "sim:25AA02E48:" + bench.Chip("p0").string() + "?latency=1"};
  Seconds ones{}, fours{};
  for (auto _ : state) {
    bench.Erase("p0");
    const Seconds single = Bench::Run(one);
    for (const char* name : names) bench.Erase(name);
    const Seconds parallel = Bench::Run(four);
    if (single < Seconds::zero() || parallel < Seconds::zero()) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(parallel.count());
    ones += single;
    fours += parallel;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_port_ms"] = ones.count() * 1000 / n;
  state.counters["four_ports_ms"] = fours.count() * 1000 / n;
  state.counters["ratio"] = fours.count() / ones.count();
}

BENCHMARK_CAPTURE(JobOnce, sqlite, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(JobOnce, postgresql, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(JobLoop)->Name("JobLoop/sqlite")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FourPorts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
