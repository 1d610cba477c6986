// The programmer of tests/serprog/fake_programmer.h behind a serial line
// on the fake clock: each direction carries a byte in `byteTime` (10 bit
// times), both directions at once; the programmer answers a command as soon
// as its last byte is in, and every answer byte is held `latency` more, as
// a USB adapter's latency timer holds it. A read waits on the clock for the
// bytes it takes; nothing waits in real time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include "serial/clock.h"
#include "serial/serial_port.h"
#include "tests/serprog/fake_programmer.h"

namespace serprog::testing {

using Duration = serial::Clock::Duration;

// A byte's time on a line at `baud`: 10 bits.
constexpr Duration ByteTime(std::uint32_t baud) { return std::chrono::nanoseconds(10'000'000'000LL / baud); }

// The line: what the host writes reaches the programmer byte by byte, and
// its answers come back byte by byte, each direction at the line's speed.
class TimedLine final : public serial::Port {
 public:
  // `device` and `clock` must outlive the line.
  TimedLine(FakeProgrammer& device, serial::FakeClock& clock, Duration byteTime, Duration latency = {})
      : device_(device), clock_(clock), byteTime_(byteTime), latency_(latency) {}

  bool SetDtr(bool) override { return true; }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      out_ = std::max(out_, clock_.Now()) + byteTime_;
      ++bytesOut_;
      if (device_.Take(data[i]) < 0) continue;
      // A command that waited on the chip (the firmware's poll) answers
      // only once its wait has passed on the clock.
      for (std::uint8_t b : device_.Output()) {
        in_ = std::max({in_, out_, clock_.Now()}) + byteTime_;
        arriving_.emplace_back(in_ + latency_, b);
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
  Duration byteTime_;
  Duration latency_;
  Duration out_{};  // when the line towards the programmer is free again
  Duration in_{};   // when the line back is free again
  std::deque<std::pair<Duration, std::uint8_t>> arriving_;
  long long bytesOut_ = 0;
  long long bytesIn_ = 0;
};

}  // namespace serprog::testing
