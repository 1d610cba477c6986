// The simulated bridge against the contract of every serial-port backend. Its
// chip holds a ramp (byte i at address i), so a READ frame has a known reply
// and every other frame of the suite, an instruction the chip ignores or none
// at all, is answered by the pull-up alone.
#include "sim/bridge.h"
#include "tests/serial/port_conformance.h"
#include "tests/sim/ramp_chip.h"

namespace serial::conformance {
namespace {

class SimulatorFactory : public PortFactory {
 public:
  SimulatorFactory() {
    bridge_.SetClock(clock_);
    bridge_.Chip().SetContents(sim::testing::RampMemory());
  }
  std::unique_ptr<Port> Open() override { return sim::OpenBridgePort(bridge_); }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override {
    return sim::testing::RampReply(frame);
  }
  bool HasModemLines() const override { return true; }
  Clock& BoundClock() override { return clock_; }
  bool SendUnasked(const std::vector<std::uint8_t>& bytes) override {
    bridge_.SendUnasked(bytes);
    return true;
  }

 private:
  FakeClock clock_;
  sim::Bridge bridge_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Simulator, PortConformance, ::testing::Types<SimulatorFactory>);

}  // namespace serial::conformance
