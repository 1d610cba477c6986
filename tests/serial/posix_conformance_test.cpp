// The POSIX backend against the common contract, over a pseudo-terminal whose
// far end echoes every byte.
#include "serial/platform_port.h"
#include "tests/serial/port_conformance.h"
#include "tests/serial/pty_peer.h"

namespace serial::conformance {
namespace {

class PtyEchoFactory : public PortFactory {
 public:
  std::unique_ptr<Port> Open() override {
    if (!pty_.ok()) return nullptr;
    return OpenPlatformPort(pty_.SlavePath(), nullptr);
  }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override { return frame; }
  bool HasModemLines() const override { return false; }
  Clock& BoundClock() override { return SystemClock(); }

 private:
  pty_peer::Pty pty_;
  pty_peer::EchoPeer echo_{pty_.master()};
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(PosixPty, PortConformance, ::testing::Types<PtyEchoFactory>);

}  // namespace serial::conformance
