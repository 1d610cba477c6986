// The whole chip through the real bridge firmware, emulated (avrbench/): read,
// write and compare of 256 bytes on each board and line speed, timed on the
// emulation's own clock - what the same firmware takes on a real board with
// an ideal adapter - and set against the line-time floor: the bytes the link
// put on the wire at 10 bits each, plus, for the write, the window's 64 waits
// of 10 ms for the chip's write cycles. A byte pump answers a byte only once
// it has come in whole, so every transaction takes one frame more than its
// bytes: pump_floor counts that frame too. Counters: floor and pump_floor
// (seconds), ratio and pump_ratio (time over each), wall (seconds of
// emulation per run).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "avrbench/firmware_bench.h"
#include "device/chip_ops.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"

namespace {

struct Board {
  const char* image;
  std::uint32_t clockHz;
  avrbench::Wiring wiring;
  std::uint32_t baud;
};

const Board kBoards[] = {
    {"eep25-bridge-direct-16mhz-9600", 16000000, avrbench::Wiring::Direct, 9600},
    {"eep25-bridge-direct-16mhz-115200", 16000000, avrbench::Wiring::Direct, 115200},
    {"eep25-bridge-direct-8mhz-9600", 8000000, avrbench::Wiring::Direct, 9600},
    {"eep25-bridge-direct-8mhz-115200", 8000000, avrbench::Wiring::Direct, 115200},
    {"eep25-bridge-pd2-16mhz-115200", 16000000, avrbench::Wiring::Pd2, 115200},
};

enum class Op { Read, Write, Compare };

void Run(benchmark::State& state, const Board& board, Op op) {
  const auto elf = avrbench::FirmwareImage(board.image);
  if (elf.empty()) {
    state.SkipWithError("firmware image not built");
    return;
  }
  std::array<std::uint8_t, ChipSize> image;
  for (int i = 0; i < ChipSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 29 + 7);
  double simulated = 0, floor = 0, pumpFloor = 0, wall = 0;
  for (auto _ : state) {
    avrbench::FirmwareBench bench({elf, board.clockHz, board.wiring, board.baud});
    if (!bench.Ok()) {
      state.SkipWithError(bench.Error().c_str());
      return;
    }
    sim::Eeprom::Memory memory;
    std::copy(image.begin(), image.end(), memory.begin());
    if (op != Op::Write) bench.Chip().SetContents(memory);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto start = bench.Now();
    const std::uint64_t sentBefore = bench.HostBytesSent();
    const std::uint64_t selectionsBefore = bench.HostSelections();
    auto bus = std::make_unique<DtrBridge>(avrbench::OpenBenchPort(bench), bench);
    bool ok = bus->Port() != nullptr;
    switch (op) {
      case Op::Read: {
        std::array<std::uint8_t, ChipSize> chip;
        ok = ok && ReadChip(*bus, chip) == LinkResult::Ok && chip == image;
        break;
      }
      case Op::Write:
        ok = ok && WriteChip(*bus, image) == LinkResult::Ok;
        break;
      case Op::Compare:
        ok = ok && CompareChip(*bus, image).equal;
        break;
    }
    bus.reset();
    const double seconds = std::chrono::duration<double>(bench.Now() - start).count();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (!ok) {
      state.SkipWithError("the operation failed");
      return;
    }
    const double bytes = static_cast<double>(bench.HostBytesSent() - sentBefore);
    const double transactions = static_cast<double>(bench.HostSelections() - selectionsBefore);
    const double waits = op == Op::Write ? 64 * std::chrono::duration<double>(kPollInterval).count() : 0.0;
    floor = bytes * 10.0 / board.baud + waits;
    pumpFloor = (bytes + transactions) * 10.0 / board.baud + waits;
    simulated = seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["floor"] = floor;
  state.counters["ratio"] = simulated / floor;
  state.counters["pump_floor"] = pumpFloor;
  state.counters["pump_ratio"] = simulated / pumpFloor;
  state.counters["wall"] = wall;
}

void Register() {
  const struct {
    const char* name;
    Op op;
  } ops[] = {{"Read", Op::Read}, {"Write", Op::Write}, {"Compare", Op::Compare}};
  for (const Board& board : kBoards)
    for (const auto& op : ops)
      benchmark::RegisterBenchmark((std::string("BM_") + op.name + "/" + board.image).c_str(),
                                   [board, o = op.op](benchmark::State& s) { Run(s, board, o); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
}

const bool registered = (Register(), true);

}  // namespace
