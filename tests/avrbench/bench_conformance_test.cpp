// The bench's port against the contract of every serial-port backend: the
// real firmware with a chip holding a ramp (byte i at address i), so a READ
// frame has a known reply and every other frame, an instruction the chip
// ignores, is answered by the pull-up on MISO alone. The bound of a read is
// kept on the bench's time.
#include "tests/avrbench/bench_fixture.h"
#include "tests/serial/port_conformance.h"

namespace serial::conformance {
namespace {

class BenchFactory : public PortFactory {
 public:
  BenchFactory()
      : bench_(avrbench::BenchConfig{avrbench::FirmwareImage("eep25-bridge-pd2-16mhz-115200"), 16000000,
                                     avrbench::Wiring::Pd2, 115200}) {
    sim::Eeprom::Memory ramp;
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
    bench_.Chip().SetContents(ramp);
  }
  std::unique_ptr<Port> Open() override { return avrbench::OpenBenchPort(bench_); }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override {
    std::vector<std::uint8_t> reply(frame.size(), 0xFF);
    if (frame.size() > 2 && frame[0] == sim::Eeprom::kRead)
      for (std::size_t i = 2; i < frame.size(); ++i) reply[i] = static_cast<std::uint8_t>(frame[1] + i - 2);
    return reply;
  }
  bool HasModemLines() const override { return true; }
  Clock& BoundClock() override { return bench_; }

 private:
  avrbench::FirmwareBench bench_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(FirmwareBench, PortConformance, ::testing::Types<BenchFactory>);

}  // namespace serial::conformance
