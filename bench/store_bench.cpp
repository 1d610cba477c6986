// The store's cost per unit on each engine: a reservation (a counter and a
// list row in one transaction), and a reservation with its passed record
// (what a unit of a production run asks of the store). SQLite on a file in
// the temporary folder, as the default store (WAL, synchronous=FULL: every
// commit reaches the disk); PostgreSQL on a private cluster on a Unix
// socket of this machine, with fsync on like a real server.
// `OnceRun`: what one `job run --once` asks of the store, the store opened,
// the run begun, one unit reserved and recorded passed, the store closed,
// each step timed (a job of one counter, as bench/job_bench's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "store/store.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUnits = 3000;  // iterations of each benchmark, and rows of the list

store::JobSpec BenchJob(const std::string& name) {
  store::JobSpec job;
  job.name = name;
  job.jobSha256 = std::string(64, 'a');
  job.imageSha256 = std::string(64, 'b');
  job.counters = {{"serial", 1, 1, 1u << 30}};
  store::ListSpec cal{"cal", {}};
  for (int i = 0; i < kUnits; ++i) cal.values.push_back("row" + std::to_string(i));
  job.lists = {cal};
  job.fields = {"serial", "cal", "crc"};
  return job;
}

support::PostgresCluster* Cluster(benchmark::State& state) {
  static support::PostgresCluster cluster;
  static std::string why;
  static const bool up = cluster.Start(&why, true);
  if (!up) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  return &cluster;
}

std::unique_ptr<store::Store> Begin(benchmark::State& state, const std::string& url, const std::string& name) {
  store::Error error;
  auto s = store::OpenStore(url, {}, &error);
  std::vector<store::AbandonedUnit> found;
  if (!s || !s->BeginRun(BenchJob(name), "bench", &found, &error)) {
    state.SkipWithError(error.detail.c_str());
    return nullptr;
  }
  return s;
}

void Units(benchmark::State& state, store::Store& s, bool record) {
  const store::UnitContext where{"bench", "sim:1", "bridge", "25AA02E48"};
  for (auto _ : state) {
    store::Error error;
    auto r = s.Reserve(where, &error);
    if (!r) {
      state.SkipWithError(error.detail.c_str());
      break;
    }
    if (record && !s.RecordPassed(r->unit,
                                  {{"serial", std::to_string(r->counters.at("serial"))}, {"cal", "row"}, {"crc", "BEEF"}},
                                  1, &error)) {
      state.SkipWithError(error.detail.c_str());
      break;
    }
  }
}

void BM_SqliteReserve(benchmark::State& state) {
  support::TempDir dir("eep25-store-bench-");
  auto s = Begin(state, "sqlite:" + (dir / "job.db").string(), "bench");
  if (s) Units(state, *s, false);
}

void BM_SqliteReserveAndPass(benchmark::State& state) {
  support::TempDir dir("eep25-store-bench-");
  auto s = Begin(state, "sqlite:" + (dir / "job.db").string(), "bench");
  if (s) Units(state, *s, true);
}

void BM_PostgresqlReserve(benchmark::State& state) {
  support::PostgresCluster* cluster = Cluster(state);
  if (!cluster) return;
  std::string why;
  auto s = Begin(state, cluster->NewDatabase(&why), "bench");
  if (s) Units(state, *s, false);
}

void BM_PostgresqlReserveAndPass(benchmark::State& state) {
  support::PostgresCluster* cluster = Cluster(state);
  if (!cluster) return;
  std::string why;
  auto s = Begin(state, cluster->NewDatabase(&why), "bench");
  if (s) Units(state, *s, true);
}

void OnceRuns(benchmark::State& state, const std::string& url) {
  using Clock = std::chrono::steady_clock;
  store::JobSpec job;
  job.name = "once";
  job.jobSha256 = std::string(64, 'a');
  job.imageSha256 = std::string(64, 'b');
  job.counters = {{"serial", 1, 1, 1u << 30}};
  job.fields = {"serial", "crc"};
  const store::UnitContext where{"bench", "sim:1", "bridge", "25AA02E48"};
  double begin = 0, reserve = 0, record = 0, close = 0;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (auto _ : state) {
    store::Error error;
    const auto t0 = Clock::now();
    auto s = store::OpenStore(url, {}, &error);
    std::vector<store::AbandonedUnit> found;
    if (!s || !s->BeginRun(job, "bench", &found, &error)) {
      state.SkipWithError(error.detail.c_str());
      break;
    }
    const auto t1 = Clock::now();
    auto r = s->Reserve(where, &error);
    const auto t2 = Clock::now();
    if (!r || !s->RecordPassed(r->unit, {{"serial", std::to_string(r->counters.at("serial"))}, {"crc", "BEEF"}}, 1,
                               &error)) {
      state.SkipWithError(error.detail.c_str());
      break;
    }
    const auto t3 = Clock::now();
    s.reset();
    const auto t4 = Clock::now();
    begin += ms(t0, t1);
    reserve += ms(t1, t2);
    record += ms(t2, t3);
    close += ms(t3, t4);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_begin_ms"] = begin / n;
  state.counters["reserve_ms"] = reserve / n;
  state.counters["record_ms"] = record / n;
  state.counters["close_ms"] = close / n;
}

void BM_SqliteOnceRun(benchmark::State& state) {
  support::TempDir dir("eep25-store-bench-");
  OnceRuns(state, "sqlite:" + (dir / "job.db").string());
}

void BM_PostgresqlOnceRun(benchmark::State& state) {
  support::PostgresCluster* cluster = Cluster(state);
  if (!cluster) return;
  std::string why;
  OnceRuns(state, cluster->NewDatabase(&why));
}

BENCHMARK(BM_SqliteReserve)->Iterations(kUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteReserveAndPass)->Iterations(kUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostgresqlReserve)->Iterations(kUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostgresqlReserveAndPass)->Iterations(kUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteOnceRun)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresqlOnceRun)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
