// The simulated bridge against the contract of every serial-port backend. Its
// chip holds a ramp (byte i at address i), so a READ frame has a known reply
// and every other frame of the suite, an instruction the chip ignores or none
// at all, is answered by the pull-up alone.
#include "sim/bridge.h"
#include "tests/serial/port_conformance.h"

namespace serial::conformance {
namespace {

class SimulatorFactory : public PortFactory {
 public:
  SimulatorFactory() {
    bridge_.SetClock(clock_);
    sim::Eeprom::Memory ramp;
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
    bridge_.Chip().SetContents(ramp);
  }
  std::unique_ptr<Port> Open() override { return sim::OpenBridgePort(bridge_); }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override {
    std::vector<std::uint8_t> reply(frame.size(), 0xFF);
    if (frame.size() > 2 && frame[0] == sim::Eeprom::kRead)
      for (std::size_t i = 2; i < frame.size(); ++i) reply[i] = static_cast<std::uint8_t>(frame[1] + i - 2);
    return reply;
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
