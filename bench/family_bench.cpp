// eep25-cli writing at the chip's own speed, in-process against the simulated
// bridge and chip on the real clock (the chip's write cycle tWC at its
// default 5 ms). Each benchmark reports its mean time as a ratio to its
// floor, measured in the same run:
//   - a 256-byte write without --chip: 64 blocks of 4, so 64 x tWC (goal: at
//     most 1.25);
//   - --chip 25x020 --page 16 on the 16-byte-page chip of "sim": 16 x tWC
//     (goal: at most 1.3);
//   - 8 KiB, --chip 25x640: 256 chunks of 32, 256 x tWC (goal: at most 1.3);
//   - a write of the image the chip already holds, against a read of the
//     same chip in the same iteration (goal: at most 2); `vs_read` against
//     the read command (which also saves its HEX file, flushed to the disk),
//     `vs_dump` against the dump command (the same reading, no file);
// and the same four behind an adapter that holds each reply 16 ms
// ("?latency=16", as an FTDI adapter at its default latency timer does),
// reported without a goal. Every write writes the whole chip: successive
// iterations alternate two images that differ in every byte, so that
// leaving out what the chip holds leaves out nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "image/hex_file.h"
#include "sim/bridge.h"
#include "sim/eeprom.h"

namespace {

using Seconds = std::chrono::duration<double>;

const Seconds kWriteCycle = sim::Eeprom::kDefaultWriteCycle;

std::string HexFile(const std::string& name, std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(seed + 7 * i + i / 251);
  const auto file = std::filesystem::temp_directory_path() / ("eep25-family-bench-" + name + ".hex");
  SaveHexFile(file, image.data(), static_cast<int>(size));
  return file.string();
}

// One run of eep25-cli; its wall time, or a negative time when it failed.
Seconds Run(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const auto start = std::chrono::steady_clock::now();
  const int status = cli::RunCli(args, out, err, false);
  const Seconds spent = std::chrono::steady_clock::now() - start;
  return status == cli::kExitOk ? spent : Seconds(-1);
}

struct Write {
  std::string port;
  std::vector<std::string> chip;  // --chip, --page
  std::size_t size;
  int chunks;  // the floor: chunks x tWC
};

void WholeChipWrite(benchmark::State& state, const Write& w) {
  sim::ResetSimulators();
  const std::string files[2] = {HexFile(std::to_string(w.size) + "a", w.size, 0x00),
                                HexFile(std::to_string(w.size) + "b", w.size, 0x80)};
  Seconds total{};
  int k = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"--port", w.port};
    args.insert(args.end(), w.chip.begin(), w.chip.end());
    args.insert(args.end(), {"write", files[k++ % 2]});
    const Seconds spent = Run(args);
    if (spent < Seconds::zero()) {
      state.SkipWithError("the write failed");
      return;
    }
    state.SetIterationTime(spent.count());
    total += spent;
  }
  state.counters["vs_floor"] = total / (w.chunks * kWriteCycle) / static_cast<double>(state.iterations());
}

void HeldImageWrite(benchmark::State& state, const std::string& port) {
  sim::ResetSimulators();
  const std::string file = HexFile("held", 8192, 0x33);
  const std::string out =
      (std::filesystem::temp_directory_path() / "eep25-family-bench-read.hex").string();
  if (Run({"--port", port, "--chip", "25x640", "write", file}) < Seconds::zero()) {
    state.SkipWithError("the first write failed");
    return;
  }
  Seconds writes{};
  Seconds reads{};
  Seconds dumps{};
  for (auto _ : state) {
    const Seconds write = Run({"--port", port, "--chip", "25x640", "write", file});
    const Seconds read = Run({"--port", port, "--chip", "25x640", "read", out});
    const Seconds dump = Run({"--port", port, "--chip", "25x640", "dump"});
    if (write < Seconds::zero() || read < Seconds::zero() || dump < Seconds::zero()) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(write.count());
    writes += write;
    reads += read;
    dumps += dump;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_read"] = writes / reads;
  state.counters["vs_dump"] = writes / dumps;
  state.counters["read_ms"] = 1000 * reads.count() / n;
  state.counters["dump_ms"] = 1000 * dumps.count() / n;
}

void BM_Write256Blocks(benchmark::State& state) { WholeChipWrite(state, {"sim", {}, 256, 64}); }
void BM_Write25x020Page16(benchmark::State& state) {
  WholeChipWrite(state, {"sim", {"--chip", "25x020", "--page", "16"}, 256, 16});
}
void BM_Write25x640(benchmark::State& state) { WholeChipWrite(state, {"sim:25x640", {"--chip", "25x640"}, 8192, 256}); }
void BM_WriteHeld25x640(benchmark::State& state) { HeldImageWrite(state, "sim:25x640"); }

void BM_Write256Blocks_Latency16(benchmark::State& state) { WholeChipWrite(state, {"sim?latency=16", {}, 256, 64}); }
void BM_Write25x020Page16_Latency16(benchmark::State& state) {
  WholeChipWrite(state, {"sim?latency=16", {"--chip", "25x020", "--page", "16"}, 256, 16});
}
void BM_Write25x640_Latency16(benchmark::State& state) {
  WholeChipWrite(state, {"sim:25x640?latency=16", {"--chip", "25x640"}, 8192, 256});
}
void BM_WriteHeld25x640_Latency16(benchmark::State& state) { HeldImageWrite(state, "sim:25x640?latency=16"); }

// Mostly sleeping: timed by hand on the wall clock, with fixed counts.
BENCHMARK(BM_Write256Blocks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_Write25x020Page16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Write25x640)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_WriteHeld25x640)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Write256Blocks_Latency16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Write25x020Page16_Latency16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Write25x640_Latency16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WriteHeld25x640_Latency16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
