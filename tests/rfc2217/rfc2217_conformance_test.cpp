// The RFC 2217 backend against the contract of every backend, through the
// server of fake_server.h: it echoes every byte, in replies split inside a
// notification, with option noise; and a second one that floods it with data.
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
  std::unique_ptr<Port> OpenFlooded() override {
    if (!flooding_.ok()) return nullptr;
    std::unique_ptr<Port> port = ports::OpenSerialPort(flooding_.Name());
    if (port == nullptr || !flooding_.WaitUntilFlooded()) return nullptr;
    return port;
  }

 private:
  rfc2217::testing::FakeServer server_{{}};
  rfc2217::testing::FakeServer flooding_{{.flood = rfc2217::testing::FakeServer::Options::Flood::Data}};
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Rfc2217, PortConformance, ::testing::Types<FakeServerFactory>);

}  // namespace serial::conformance
