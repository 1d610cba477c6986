// A whole 25x640 (8 KiB) read from a serprog programmer on a 1 Mbaud line,
// on simulated time: the programmer of the tests (tests/serprog/
// fake_programmer.h) behind a line that carries a byte in 10 bit times each
// way, both ways at once, and answers a command as soon as its last byte is
// in. Three ways: the engine's whole-chip read (one transaction at a time,
// each waited for), the bus's batch with the same 62-byte READs queued as one
// stream, and one READ of the whole chip. Counters: time (simulated
// seconds), floor (the busier direction's bytes at 10 bits each: no line
// can carry them faster), ratio (time over floor), bytes_out and bytes_in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "chips/chip_table.h"
#include "device/family_ops.h"
#include "serial/clock.h"
#include "serprog/serprog_bus.h"
#include "sim/chip_models.h"
#include "tests/serprog/fake_programmer.h"

namespace {

using Duration = serial::Clock::Duration;
using serprog::testing::FakeProgrammer;

constexpr std::uint32_t kBaud = 1000000;
constexpr Duration kByteTime = std::chrono::nanoseconds(10'000'000'000LL / kBaud);  // 10 bits

// The line: what the host writes reaches the programmer byte by byte, and
// its answers come back byte by byte, each direction at the line's speed.
class TimedLine final : public serial::Port {
 public:
  TimedLine(FakeProgrammer& device, serial::FakeClock& clock) : device_(device), clock_(clock) {}

  bool SetDtr(bool) override { return true; }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      out_ = std::max(out_, clock_.Now()) + kByteTime;
      ++bytesOut_;
      if (device_.Take(data[i]) < 0) continue;
      for (std::uint8_t b : device_.Output()) {
        in_ = std::max(in_, out_) + kByteTime;
        arriving_.emplace_back(in_, b);
      }
      device_.Output().clear();
    }
    return true;
  }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const Duration end = clock_.Now() + bound;
    std::size_t got = 0;
    while (got < n && !arriving_.empty() && arriving_.front().first <= end) {
      if (arriving_.front().first > clock_.Now()) clock_.Advance(arriving_.front().first - clock_.Now());
      data[got++] = arriving_.front().second;
      arriving_.pop_front();
      ++bytesIn_;
    }
    if (got == n) return {serial::ReadResult::Status::Ok, got, 0};
    clock_.Advance(end - clock_.Now());
    return {serial::ReadResult::Status::Timeout, got, 0};
  }
  bool DiscardInput() override {
    while (!arriving_.empty() && arriving_.front().first <= clock_.Now()) arriving_.pop_front();
    return true;
  }
  std::size_t PendingInput() override {
    return static_cast<std::size_t>(std::count_if(arriving_.begin(), arriving_.end(),
                                                  [this](const auto& a) { return a.first <= clock_.Now(); }));
  }
  int LastSystemCode() const override { return 0; }

  long long BytesOut() const { return bytesOut_; }
  long long BytesIn() const { return bytesIn_; }
  void ResetCounts() { bytesOut_ = bytesIn_ = 0; }

 private:
  FakeProgrammer& device_;
  serial::FakeClock& clock_;
  Duration out_{};  // when the line towards the programmer is free again
  Duration in_{};   // when the line back is free again
  std::deque<std::pair<Duration, std::uint8_t>> arriving_;
  long long bytesOut_ = 0;
  long long bytesIn_ = 0;
};

enum class Way { Engine, Stream, OneRead };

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
    FakeProgrammer device(clock, config);
    device.Chip().SetModel(model);
    device.Chip().SetBytes(image);
    auto owned = std::make_unique<TimedLine>(device, clock);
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
    if (way == Way::Engine) {
      r = ReadWholeChip(*bus, profile, back);
    } else {
      const int chunk = way == Way::Stream ? ReadChunkBytes(profile) : static_cast<int>(model.size);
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

}  // namespace

BENCHMARK_CAPTURE(ReadWhole, engine_one_at_a_time, Way::Engine)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, batch_stream_of_62_byte_reads, Way::Stream)->Iterations(3);
BENCHMARK_CAPTURE(ReadWhole, batch_one_read, Way::OneRead)->Iterations(3);
