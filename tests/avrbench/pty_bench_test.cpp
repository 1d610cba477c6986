// The real POSIX backend through the emulated firmware: the bench serves a
// pseudo-terminal, DTR reaches it through the backend's system-call seam, and
// everything runs on the wall clock as it would on /dev/ttyUSB0 - so only a
// little runs here, at 115200.
#include "avrbench/pty_bench.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "device/chip_ops.h"
#include "device/dtr_bridge.h"
#include "tests/serial/port_conformance.h"
#include "tests/sim/ramp_chip.h"

namespace serial::conformance {
namespace {

avrbench::BenchConfig Pd2At115200() {
  return {avrbench::FirmwareImage("eep25-bridge-pd2-16mhz-115200"), 16000000, avrbench::Wiring::Pd2, 115200};
}

class PtyBenchFactory : public PortFactory {
 public:
  PtyBenchFactory() : pty_(Pd2At115200()) {
    pty_.With([](avrbench::FirmwareBench& bench) {
      bench.Chip().SetContents(sim::testing::RampMemory());
    });
  }
  std::unique_ptr<Port> Open() override {
    if (!pty_.Ok()) return nullptr;
    return OpenPosixPort(pty_.SlavePath(), nullptr, pty_.System());
  }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override {
    return sim::testing::RampReply(frame);
  }
  bool HasModemLines() const override { return true; }  // through the seam
  Clock& BoundClock() override { return SystemClock(); }
  // The emulated firmware keeps pace with the wall clock only while the
  // machine has time for it: 64 bytes at 115200 take 6 ms on the line, and
  // under a loaded sanitizer run they have taken over 50.
  std::chrono::milliseconds ShortBound() const override { return std::chrono::milliseconds(1000); }

 private:
  avrbench::PtyBench pty_;
};

TEST(PosixBackendOnFirmware, WholeChipWriteReadAndCompare) {
  avrbench::PtyBench pty(Pd2At115200());
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  std::array<std::uint8_t, ChipSize> image;
  for (int i = 0; i < ChipSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i * 3);

  // The bound of the factory above, for the same reason: under a loaded
  // sanitizer run a block's reply has come after more than kReplyBound.
  auto bus = std::make_unique<DtrBridge>(OpenPosixPort(pty.SlavePath(), nullptr, pty.System()), SystemClock(),
                                         std::chrono::milliseconds(5000));
  ASSERT_NE(bus->Port(), nullptr);
  EXPECT_EQ(WriteChip(*bus, image), LinkResult::Ok);
  std::array<std::uint8_t, ChipSize> read{};
  EXPECT_EQ(ReadChip(*bus, read), LinkResult::Ok);
  EXPECT_EQ(read, image);
  std::array<std::uint8_t, ChipSize> changed = image;
  changed[0x10] = static_cast<std::uint8_t>(changed[0x10] ^ 0x80);
  const CompareResult differs = CompareChip(*bus, changed);
  EXPECT_EQ(differs.link, LinkResult::Ok);
  EXPECT_FALSE(differs.equal);
  EXPECT_EQ(differs.address, 0x10);
  bus.reset();

  pty.With([&](avrbench::FirmwareBench& bench) {
    sim::Eeprom::Memory expected;
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(bench.Chip().Contents(), expected);
    EXPECT_FALSE(bench.ChipSelected()) << "the backend's close cleared DTR";
    EXPECT_EQ(bench.Overruns(), 0);
  });
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(PosixPtyOnFirmware, PortConformance, ::testing::Types<PtyBenchFactory>);

}  // namespace serial::conformance
