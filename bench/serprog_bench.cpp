// A serprog programmer on simulated time: the programmer of the tests
// (tests/serprog/fake_programmer.h) behind a line that carries a byte in 10
// bit times each way, both ways at once, answers a command as soon as its
// last byte is in, and can hold every answer as a USB adapter's latency
// timer does. Beside it, for comparison, the byte pump (the DTR bridge on
// the simulated bridge, sim/bridge.h) on the same simulated line and
// latency: a frame of n bytes is answered n + 1 byte times after it began.
//
// ReadWhole: a whole 25x640 (8 KiB) at 1 Mbaud: the engine's whole-chip
// read (what eep25-cli runs; over serprog one stream of READs; also on a
// programmer that offers 4 KiB frames), the bus's
// batch with the same READs queued by hand, one READ of the whole chip, and
// the engine on the byte pump. Counters: time (simulated seconds), floor
// (the busier direction's bytes at 10 bits each: no line can carry them
// faster), ratio (time over floor), bytes_out and bytes_in.
//
// WritePages: a 25x020 (256 bytes) in 16-byte pages at 1 Mbaud with 16 ms
// adapter latency, tWC 5 ms: the engine's write (what eep25-cli runs)
// without and with the firmware's poll, the batch streaming every page with
// the firmware's poll by hand, and the engine on the byte pump. Counters:
// time, floor (16 x tWC), round_trip (the latency), ratio (time over
// floor + one round trip) and ratio_per_page (time over
// 16 x (tWC + one round trip)).
//
// CliWrite: the whole of `eep25-cli --chip 25x020 --page 16 write --all
// --no-verify` over serprog with the firmware's poll, 1 Mbaud and 16 ms of
// adapter latency: the open (synchronisation, queries, settings), the probe,
// the write, the close. Counters: time, floor (16 x tWC), round_trip, and
// round_trips (time above the floor, in round trips).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chips/chip_table.h"
#include "cli/cli.h"
#include "image/hex_file.h"
#include "chips/instructions.h"
#include "device/dtr_bridge.h"
#include "device/family_ops.h"
#include "serial/clock.h"
#include "serprog/serprog_bus.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "tests/serprog/fake_programmer.h"
#include "tests/serprog/timed_line.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/temp_dir.h"

namespace {

using Duration = serial::Clock::Duration;
using serprog::testing::FakeProgrammer;
using serprog::testing::TimedLine;

constexpr Duration kByteTime = serprog::testing::ByteTime(1000000);
constexpr Duration kAdapterLatency = std::chrono::milliseconds(16);  // an FTDI chip's default latency timer

// The byte pump's line on the fake clock: the frame and its reply take the
// frame's bytes and one more at the line's speed, the bridge's own latency
// coming on top of that.
class PumpLine final : public support::ForwardingPort {
 public:
  PumpLine(std::unique_ptr<serial::Port> inner, serial::FakeClock& clock, Duration byteTime)
      : ForwardingPort(std::move(inner)), clock_(clock), byteTime_(byteTime) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    clock_.Advance(byteTime_ * static_cast<long>(n + 1));
    bytes_ += n;
    return ForwardingPort::Write(data, n);
  }
  // Bytes each way: the pump answers every byte it is sent.
  std::size_t Bytes() const { return bytes_; }

 private:
  serial::FakeClock& clock_;
  Duration byteTime_;
  std::size_t bytes_ = 0;
};

// The byte pump with `model` on the fake clock, behind `latency`.
struct Pump {
  Pump(const sim::ChipModel& model, Duration latency) : bridge(model) {
    bridge.SetClock(clock);
    auto owned = std::make_unique<PumpLine>(OpenBridgePort(bridge, sim::AdapterSettings{latency}), clock, kByteTime);
    line = owned.get();
    bus = std::make_unique<DtrBridge>(std::move(owned), clock);
  }
  serial::FakeClock clock;
  sim::Bridge bridge;
  PumpLine* line = nullptr;
  std::unique_ptr<DtrBridge> bus;
};

void PumpReadWhole(benchmark::State& state) {
  const sim::ChipModel& model = *sim::FindChipModel("25x640");
  const ChipProfile profile(GeometryOf(*FindChipType("25x640")));
  double time = 0, bytes = 0;
  for (auto _ : state) {
    Pump pump(model, {});
    std::vector<std::uint8_t> back(model.size);
    const Duration start = pump.clock.Now();
    if (ReadWholeChip(*pump.bus, profile, back) != LinkResult::Ok) {
      state.SkipWithError("the read failed");
      return;
    }
    time = std::chrono::duration<double>(pump.clock.Now() - start).count();
    bytes = static_cast<double>(pump.line->Bytes());
  }
  const double floor = std::chrono::duration<double>(kByteTime).count() * bytes;
  state.counters["time"] = time;
  state.counters["floor"] = floor;
  state.counters["ratio"] = time / floor;
  state.counters["bytes_out"] = bytes;
  state.counters["bytes_in"] = bytes;
}

enum class Way { Engine, EngineWithLimits, Stream, OneRead };

void ReadWhole(benchmark::State& state, Way way) {
  const sim::ChipModel& model = *sim::FindChipModel("25x640");
  const ChipProfile profile(GeometryOf(*FindChipType("25x640")));
  std::vector<std::uint8_t> image(model.size);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  double time = 0, floor = 0, out = 0, in = 0;
  for (auto _ : state) {
    serial::FakeClock clock;
    serprog::testing::FakeConfig config;
    config.streamBuffer = 255;  // eep25's serprog firmware
    if (way == Way::EngineWithLimits) {
      // A programmer that says it takes 4 KiB each way.
      config.writeMax = 4096;
      config.readMax = 4096;
    }
    FakeProgrammer device(clock, config);
    device.Chip().SetModel(model);
    device.Chip().SetBytes(image);
    auto owned = std::make_unique<TimedLine>(device, clock, kByteTime);
    TimedLine* line = owned.get();
    serprog::HandshakeResult why;
    std::unique_ptr<serprog::SerprogBus> bus = serprog::OpenSerprogBus(std::move(owned), std::nullopt, clock, &why);
    if (bus == nullptr) {
      state.SkipWithError("handshake failed");
      return;
    }
    line->ResetCounts();
    std::vector<std::uint8_t> back(model.size);
    const Duration start = clock.Now();
    LinkResult r = LinkResult::Ok;
    if (way == Way::Engine || way == Way::EngineWithLimits) {
      r = ReadWholeChip(*bus, profile, back);
    } else {
      const int chunk = way == Way::Stream ? ReadChunkBytes(profile, bus->FrameLimit()) : static_cast<int>(model.size);
      std::vector<std::array<std::uint8_t, 3>> heads;
      for (int a = 0; a < static_cast<int>(model.size); a += chunk)
        heads.push_back({0x03, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)});
      std::vector<serprog::SerprogBus::Operation> ops;
      for (std::size_t i = 0; i < heads.size(); ++i) {
        const std::size_t a = i * static_cast<std::size_t>(chunk);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(chunk), model.size - a);
        ops.push_back({heads[i], std::span<std::uint8_t>(back).subspan(a, n)});
      }
      r = bus->Stream(ops);
      if (r == LinkResult::Ok) r = bus->Settle();
    }
    if (r != LinkResult::Ok || back != image) {
      state.SkipWithError("the read failed");
      return;
    }
    time = std::chrono::duration<double>(clock.Now() - start).count();
    out = static_cast<double>(line->BytesOut());
    in = static_cast<double>(line->BytesIn());
    floor = std::chrono::duration<double>(kByteTime).count() * std::max(out, in);
  }
  state.counters["time"] = time;
  state.counters["floor"] = floor;
  state.counters["ratio"] = time / floor;
  state.counters["bytes_out"] = out;
  state.counters["bytes_in"] = in;
}

enum class Writer { Engine, EngineWithPoll, BatchWithPoll, Pump };

void WritePages(benchmark::State& state, Writer writer) {
  const sim::ChipModel& model = *sim::FindChipModel("25x020");
  const ChipProfile profile(GeometryOf(*FindChipType("25x020"), 16));
  constexpr Duration kCycle = std::chrono::milliseconds(5);
  std::vector<std::uint8_t> image(model.size);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  double time = 0;
  for (auto _ : state) {
    if (writer == Writer::Pump) {
      Pump pump(model, kAdapterLatency);
      pump.bridge.Chip().SetPageSize(16);
      pump.bridge.Chip().SetWriteCycleTime(kCycle);
      const Duration start = pump.clock.Now();
      const LinkResult r = WritePlanned(*pump.bus, profile, image, PlanWrite(profile, pump.bus->FrameLimit(), image, std::nullopt)).link;
      const auto held = pump.bridge.Chip().Bytes();
      if (r != LinkResult::Ok || !std::equal(held.begin(), held.end(), image.begin(), image.end())) {
        state.SkipWithError("the write failed");
        return;
      }
      time = std::chrono::duration<double>(pump.clock.Now() - start).count();
      continue;
    }
    serial::FakeClock clock;
    serprog::testing::FakeConfig config;
    config.streamBuffer = 255;
    config.offerPollWip = writer != Writer::Engine;
    FakeProgrammer device(clock, config);
    device.Chip().SetModel(model);
    device.Chip().SetPageSize(16);
    device.Chip().SetWriteCycleTime(kCycle);
    serprog::HandshakeResult why;
    std::unique_ptr<serprog::SerprogBus> bus = serprog::OpenSerprogBus(
        std::make_unique<TimedLine>(device, clock, kByteTime, kAdapterLatency), std::nullopt, clock, &why);
    if (bus == nullptr) {
      state.SkipWithError("handshake failed");
      return;
    }
    const Duration start = clock.Now();
    LinkResult r = LinkResult::Ok;
    if (writer == Writer::BatchWithPoll) {
      const std::uint8_t wren[] = {kWren};
      std::vector<std::vector<std::uint8_t>> frames;
      for (std::size_t a = 0; a < image.size(); a += 16) {
        std::vector<std::uint8_t> write{kWrite, static_cast<std::uint8_t>(a)};
        write.insert(write.end(), image.begin() + static_cast<long>(a), image.begin() + static_cast<long>(a + 16));
        frames.push_back(std::move(write));
      }
      for (const auto& write : frames) {
        const serprog::SerprogBus::Operation ops[] = {{wren, {}}, {write, {}}};
        if (r == LinkResult::Ok) r = bus->Stream(ops);
        if (r == LinkResult::Ok) r = bus->StreamCycleWait();
      }
      if (r == LinkResult::Ok) r = bus->Settle();
    } else {
      r = WritePlanned(*bus, profile, image, PlanWrite(profile, bus->FrameLimit(), image, std::nullopt)).link;
    }
    const auto held = device.Chip().Bytes();
    if (r != LinkResult::Ok || !std::equal(held.begin(), held.end(), image.begin(), image.end())) {
      state.SkipWithError("the write failed");
      return;
    }
    time = std::chrono::duration<double>(clock.Now() - start).count();
  }
  const double cycle = std::chrono::duration<double>(kCycle).count();
  const double trip = std::chrono::duration<double>(kAdapterLatency).count();
  state.counters["time"] = time;
  state.counters["floor"] = 16 * cycle;
  state.counters["round_trip"] = trip;
  state.counters["ratio"] = time / (16 * cycle + trip);
  state.counters["ratio_per_page"] = time / (16 * (cycle + trip));
}

void CliWrite(benchmark::State& state) {
  const sim::ChipModel& model = *sim::FindChipModel("25x020");
  constexpr Duration kCycle = std::chrono::milliseconds(5);
  std::vector<std::uint8_t> image(model.size);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  support::TempDir dir("eep25-serprog-bench-");
  const std::string file = (dir.path() / "image.hex").string();
  if (SaveHexFile(file, image.data(), static_cast<int>(image.size())) == 0) {
    state.SkipWithError("the image could not be saved");
    return;
  }
  double time = 0;
  for (auto _ : state) {
    serial::FakeClock clock;
    serprog::testing::FakeConfig config;
    config.streamBuffer = 255;
    config.offerPollWip = true;
    FakeProgrammer device(clock, config);
    device.Chip().SetModel(model);
    device.Chip().SetPageSize(16);
    device.Chip().SetWriteCycleTime(kCycle);
    cli::PortAccess access;
    access.clock = &clock;
    access.open = [&](const std::string&, serial::OpenError*) -> std::unique_ptr<serial::Port> {
      return std::make_unique<TimedLine>(device, clock, kByteTime, kAdapterLatency);
    };
    std::ostringstream out, err;
    const std::vector<std::string> args = {"--port", "serprog:fake", "--chip", "25x020", "--page", "16",
                                           "write", "--all", "--no-verify", file};
    const Duration start = clock.Now();
    const int status = cli::RunCli(args, out, err, false, nullptr, {}, false, access);
    const auto held = device.Chip().Bytes();
    if (status != 0 || !std::equal(held.begin(), held.end(), image.begin(), image.end())) {
      state.SkipWithError(("the write failed: " + err.str()).c_str());
      return;
    }
    time = std::chrono::duration<double>(clock.Now() - start).count();
  }
  const double floor = 16 * std::chrono::duration<double>(kCycle).count();
  const double trip = std::chrono::duration<double>(kAdapterLatency).count();
  state.counters["time"] = time;
  state.counters["floor"] = floor;
  state.counters["round_trip"] = trip;
  state.counters["round_trips"] = (time - floor) / trip;
}

}  // namespace

BENCHMARK(CliWrite)->Name("CliWrite/25x020_firmware_poll_16ms")->Iterations(3);
BENCHMARK_CAPTURE(WritePages, engine, Writer::Engine)->Iterations(3);
BENCHMARK_CAPTURE(WritePages, engine_with_firmware_poll, Writer::EngineWithPoll)->Iterations(3);
BENCHMARK_CAPTURE(WritePages, batch_with_firmware_poll, Writer::BatchWithPoll)->Iterations(3);
BENCHMARK_CAPTURE(WritePages, byte_pump, Writer::Pump)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, engine, Way::Engine)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, engine_with_4k_limits, Way::EngineWithLimits)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, batch_stream_of_61_byte_reads, Way::Stream)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, batch_one_read, Way::OneRead)->Iterations(3);
BENCHMARK(PumpReadWhole)->Name("ReadWhole/byte_pump")->Iterations(3);
