// The RFC 2217 backend against the contract of every backend, through the
// server of fake_server.h: it echoes every byte, in replies split inside a
// notification, with option noise.
#include "ports/ports.h"
#include "tests/rfc2217/fake_server.h"
#include "tests/serial/port_conformance.h"

namespace serial::conformance {
namespace {

class FakeServerFactory : public PortFactory {
 public:
  std::unique_ptr<Port> Open() override {
    if (!server_.ok()) return nullptr;
    return ports::OpenSerialPort(server_.Name());
  }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override { return frame; }
  bool HasModemLines() const override { return true; }
  Clock& BoundClock() override { return SystemClock(); }

 private:
  rfc2217::testing::FakeServer server_{{}};
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Rfc2217, PortConformance, ::testing::Types<FakeServerFactory>);

}  // namespace serial::conformance
