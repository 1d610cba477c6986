// The link on the bridge firmware, emulated: a FirmwareBench per test, the
// link's clock on the bench's time, and every port the link opens a port on
// that bench. Images are named as firmware/images.cmake names them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "avrbench/firmware_bench.h"
#include "device/link.h"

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

// Starts the bench of `board` and points the link at it. An image missing
// from a build that made the firmware fails the test: the bench exists only
// when the images were built (tests/avrbench/CMakeLists.txt).
class BenchLink {
 public:
  ::testing::AssertionResult Start(const Board& board) {
    const std::filesystem::path image = FirmwareImage(board.image);
    if (image.empty()) return ::testing::AssertionFailure() << "firmware image " << board.image << " was not built";
    bench_ = std::make_unique<FirmwareBench>(BenchConfig{image, board.clockHz, board.wiring, board.lineBaud});
    if (!bench_->Ok()) return ::testing::AssertionFailure() << bench_->Error();
    SetLinkClock(*bench_);
    SetPortOpener([this](const std::string&, serial::OpenError* why) { return OpenBenchPort(*bench_, why); });
    return ::testing::AssertionSuccess();
  }
  ~BenchLink() {
    ClosePort();
    SetPortOpener(nullptr);
    SetLinkClock(serial::SystemClock());
  }
  FirmwareBench& Bench() { return *bench_; }

 private:
  std::unique_ptr<FirmwareBench> bench_;
};

}  // namespace avrbench::testing
