// The DTR bridge on the bridge firmware, emulated: a FirmwareBench per test,
// and a bus on a port of that bench, waiting on the bench's time. Images are named as firmware/images.cmake names them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "avrbench/firmware_bench.h"
#include "device/dtr_bridge.h"

namespace avrbench::testing {

struct Board {
  const char* image;        // base name of the ELF
  std::uint32_t clockHz;
  Wiring wiring;
  std::uint32_t lineBaud;   // the host port's speed
};

// The name of a test on `b`, as GoogleTest allows it (no '-').
inline std::string BoardName(const ::testing::TestParamInfo<Board>& info) {
  std::string name = std::string(info.param.image) + "_line" + std::to_string(info.param.lineBaud);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// The boards every whole-chip test runs on: both wirings, both clocks, both speeds.
inline constexpr Board kBoards[] = {
    {"eep25-bridge-direct-16mhz-9600", 16000000, Wiring::Direct, 9600},
    {"eep25-bridge-direct-8mhz-115200", 8000000, Wiring::Direct, 115200},
    {"eep25-bridge-pd2-8mhz-9600", 8000000, Wiring::Pd2, 9600},
    {"eep25-bridge-pd2-16mhz-115200", 16000000, Wiring::Pd2, 115200},
};

// Starts the bench of `board`; Open puts a bus on it. An image missing
// from a build that made the firmware fails the test: the bench exists only
// when the images were built (tests/avrbench/CMakeLists.txt).
class BenchLink {
 public:
  ::testing::AssertionResult Start(const Board& board) {
    const std::filesystem::path image = FirmwareImage(board.image);
    if (image.empty()) return ::testing::AssertionFailure() << "firmware image " << board.image << " was not built";
    bench_ = std::make_unique<FirmwareBench>(BenchConfig{image, board.clockHz, board.wiring, board.lineBaud});
    if (!bench_->Ok()) return ::testing::AssertionFailure() << bench_->Error();
    return ::testing::AssertionSuccess();
  }
  // A bus on a new port of the bench, on the bench's time; false when the
  // bench refused the port.
  bool Open() {
    std::unique_ptr<serial::Port> port = OpenBenchPort(*bench_, nullptr);
    if (port == nullptr) return false;
    bus_ = std::make_unique<DtrBridge>(std::move(port), *bench_);
    return true;
  }
  DtrBridge& Bus() { return *bus_; }
  // For a program run on the bench: every port it opens is one of the bench's.
  PortOpener Opener() {
    return [this](const std::string&, serial::OpenError* why) { return OpenBenchPort(*bench_, why); };
  }
  void Close() { bus_.reset(); }
  FirmwareBench& Bench() { return *bench_; }

 private:
  std::unique_ptr<FirmwareBench> bench_;
  std::unique_ptr<DtrBridge> bus_;  // after the bench: closed before it goes
};

}  // namespace avrbench::testing
