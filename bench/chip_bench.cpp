// The three device commands as the window runs them, on the real clock:
// open COM3 (mapped to the in-process simulator), read, write or compare all
// 256 bytes, close. The chip's write cycle is its default 5 ms, so the write
// is held to its protocol floor: 64 blocks, each with a 10 ms wait after the
// first status poll finds the chip busy.
//
// Each benchmark reports `vs_goal`, its mean time over the goal: the write
// against 64 x 10 ms (within 5 % is the goal, so at most 1.05), the read and
// the compare against 5 ms (under 1).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "device/chip_ops.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "ports/ports.h"
#include "sim/bridge.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr Seconds kWriteGoal = 64 * kPollInterval;
constexpr Seconds kReadGoal = std::chrono::milliseconds(5);

std::array<std::uint8_t, ChipSize> Pattern(std::uint8_t seed) {
  std::array<std::uint8_t, ChipSize> image;
  for (int i = 0; i < ChipSize; ++i) image[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return image;
}

// COM3 as tools/run maps it when no adapter is named: the in-memory chip, or
// one kept in a file.
void MapCom3(const std::string& value) { setenv("EEP25_COM3", value.c_str(), 1); }

std::string ChipFile() {
  return (std::filesystem::temp_directory_path() / "eep25-chip-bench.bin").string();
}

template <typename Command>
void RunCommand(benchmark::State& state, Seconds goal, Command command) {
  Seconds total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(ports::ComPortPath(3)));
    if (bus->Port() == nullptr) {
      state.SkipWithError("COM3 could not be opened");
      return;
    }
    const bool ok = command(*bus);
    bus.reset();
    total += std::chrono::steady_clock::now() - start;
    if (!ok) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  state.counters["vs_goal"] = total / goal / static_cast<double>(state.iterations());
}

void BM_ReadChip(benchmark::State& state) {
  MapCom3("sim");
  std::array<std::uint8_t, ChipSize> image{};
  RunCommand(state, kReadGoal, [&](SpiBus& bus) { return ReadChip(bus, image) == LinkResult::Ok; });
}
BENCHMARK(BM_ReadChip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CompareChip(benchmark::State& state) {
  MapCom3("sim");
  // An equal chip: the compare reads all 16 blocks.
  const auto image = Pattern(0x11);
  sim::InMemoryBridge().Chip().SetContents(image);
  RunCommand(state, kReadGoal, [&](SpiBus& bus) {
    const CompareResult r = CompareChip(bus, image);
    return r.link == LinkResult::Ok && r.equal;
  });
}
BENCHMARK(BM_CompareChip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void WriteOn(benchmark::State& state, const std::string& port) {
  MapCom3(port);
  // The window's write calls its progress step after every block; an empty
  // one keeps that call in the measured path.
  const WriteProgress progress = [](int written) { benchmark::DoNotOptimize(written); };
  std::uint8_t seed = 0;
  RunCommand(state, kWriteGoal, [&](SpiBus& bus) {
    const auto image = Pattern(seed++);
    return WriteChip(bus, image, progress) == LinkResult::Ok;
  });
}

void BM_WriteChip(benchmark::State& state) { WriteOn(state, "sim"); }
// The write sleeps most of its time, so it is timed on the wall clock, and a
// fixed count keeps the library from scaling the count by the processor time.
BENCHMARK(BM_WriteChip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The chip of tools/run: every completed write cycle replaces the file.
void BM_WriteChipFile(benchmark::State& state) { WriteOn(state, "sim:" + ChipFile()); }
BENCHMARK(BM_WriteChipFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
