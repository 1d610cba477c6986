// The POSIX backend against the common contract, over a pseudo-terminal whose
// far end echoes every byte.
#include <poll.h>
#include <termios.h>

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
  // Written at the master side; waits until the terminal holds them. The
  // terminal is raw meanwhile, as it is while a port is open: in its usual
  // mode it would echo them to the peer, which would echo them back.
  bool SendUnasked(const std::vector<std::uint8_t>& bytes) override {
    struct termios saved{};
    if (::tcgetattr(pty_.slave(), &saved) != 0) return false;
    struct termios raw = saved;
    ::cfmakeraw(&raw);
    if (::tcsetattr(pty_.slave(), TCSANOW, &raw) != 0) return false;
    const bool written = pty_.WriteMaster(bytes);
    struct pollfd p{pty_.slave(), POLLIN, 0};
    const bool arrived = written && ::poll(&p, 1, 2000) == 1;
    ::tcsetattr(pty_.slave(), TCSANOW, &saved);
    return arrived;
  }

 private:
  pty_peer::Pty pty_;
  pty_peer::EchoPeer echo_{pty_.master()};
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(PosixPty, PortConformance, ::testing::Types<PtyEchoFactory>);

}  // namespace serial::conformance
