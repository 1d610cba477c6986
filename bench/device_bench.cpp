// One transaction through the in-process simulator, on the real clock, as the
// program runs it when COM3 is mapped to "sim": an 18-byte READ of 16 bytes,
// the transaction a read or a compare of the chip makes sixteen times.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "device/chip_ops.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "ports/ports.h"
#include "serial/serial_port.h"
#include "sim/bridge.h"

namespace {

// Opens the in-process chip through the serial-port layer, as "sim" maps it.
class OnSimulator {
 public:
  OnSimulator() : bus_(ports::OpenSerialPort("sim")) {}
  bool ok() const { return bus_.Port() != nullptr; }
  DtrBridge& bus() { return bus_; }

 private:
  DtrBridge bus_;
};

void BM_Transaction18(benchmark::State& state) {
  OnSimulator link;
  if (!link.ok()) {
    state.SkipWithError("the simulator could not be opened");
    return;
  }
  for (auto _ : state) {
    std::array<std::uint8_t, 18> frame;
    frame.fill(kFiller);
    frame[0] = kRead;
    frame[1] = 0x20;
    benchmark::DoNotOptimize(link.bus().Transfer(frame.data(), 18));
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 18);
}
BENCHMARK(BM_Transaction18);

void BM_ReadBlock16(benchmark::State& state) {
  OnSimulator link;
  if (!link.ok()) {
    state.SkipWithError("the simulator could not be opened");
    return;
  }
  std::array<std::uint8_t, 16> block;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadBlock(link.bus(), 0x20, block.data(), 16));
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_ReadBlock16);

}  // namespace
