// The bench's port against the contract of every serial-port backend: the
// real firmware with a chip holding a ramp (byte i at address i), so a READ
// frame has a known reply and every other frame, an instruction the chip
// ignores, is answered by the pull-up on MISO alone. The bound of a read is
// kept on the bench's time.
#include "tests/avrbench/bench_fixture.h"
#include "tests/serial/port_conformance.h"
#include "tests/sim/ramp_chip.h"

namespace serial::conformance {
namespace {

class BenchFactory : public PortFactory {
 public:
  BenchFactory()
      : bench_(avrbench::BenchConfig{avrbench::FirmwareImage("eep25-bridge-pd2-16mhz-115200"), 16000000,
                                     avrbench::Wiring::Pd2, 115200}) {
    bench_.Chip().SetContents(sim::testing::RampMemory());
  }
  std::unique_ptr<Port> Open() override { return avrbench::OpenBenchPort(bench_); }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override {
    return sim::testing::RampReply(frame);
  }
  bool HasModemLines() const override { return true; }
  Clock& BoundClock() override { return bench_; }

 private:
  avrbench::FirmwareBench bench_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(FirmwareBench, PortConformance, ::testing::Types<BenchFactory>);

}  // namespace serial::conformance
