// The low-latency request of the POSIX backend on Linux: set on open where
// the driver takes it, cleared on close only when open set it, and a refusal
// never keeps the port from opening. The driver's side is played through the
// system-call seam, as a pseudo-terminal has no serial settings of its own.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "serial/posix_port.h"
#include "tests/serial/pty_peer.h"

namespace serial {
namespace {

// The C library, with a serial driver in front of the pseudo-terminal.
class SerialDriverSystem : public PosixSystem {
 public:
  int flags = 0;            // the driver's serial flags
  int refuseGet = 0;        // errno for TIOCGSERIAL, 0 to take it
  int refuseSet = 0;        // errno for TIOCSSERIAL, 0 to take it
  std::vector<int> sets;    // the flags of each TIOCSSERIAL taken

  int IoctlStruct(int fd, unsigned long request, void* arg) override {
    if (request == TIOCGSERIAL) {
      if (refuseGet != 0) return Refuse(refuseGet);
      auto* serial = static_cast<struct serial_struct*>(arg);
      *serial = serial_struct{};
      serial->flags = flags;
      serial->baud_base = 24000000;  // another field, which must come back as it was
      return 0;
    }
    if (request == TIOCSSERIAL) {
      if (refuseSet != 0) return Refuse(refuseSet);
      const auto* serial = static_cast<const struct serial_struct*>(arg);
      EXPECT_EQ(serial->baud_base, 24000000);
      flags = serial->flags;
      sets.push_back(serial->flags);
      return 0;
    }
    return PosixSystem::IoctlStruct(fd, request, arg);
  }

 private:
  static int Refuse(int code) {
    errno = code;
    return -1;
  }
};

TEST(LowLatency, IsSetOnOpenAndPutBackOnCloseOnlyWhereOpenSetIt) {
  constexpr int kOther = 0x40;  // a flag of the driver's own, kept throughout
  struct Case {
    const char* name;
    int flags;
    int refuseGet;
    int refuseSet;
    std::vector<int> setsWhileOpen;
    int flagsAfterClose;
  };
  const Case cases[] = {
      {"the driver takes it", kOther, 0, 0, {kOther | ASYNC_LOW_LATENCY}, kOther},
      {"already set by the user", kOther | ASYNC_LOW_LATENCY, 0, 0, {}, kOther | ASYNC_LOW_LATENCY},
      {"no serial settings (CDC-ACM, a pseudo-terminal)", kOther, ENOTTY, 0, {}, kOther},
      {"the setting is refused", kOther, 0, EPERM, {}, kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pty_peer::Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialDriverSystem system;
    system.flags = c.flags;
    system.refuseGet = c.refuseGet;
    system.refuseSet = c.refuseSet;
    OpenError why;
    auto port = OpenPosixPort(pty.SlavePath(), &why, system);
    ASSERT_NE(port, nullptr) << why.message;
    EXPECT_EQ(system.sets, c.setsWhileOpen);
    // The port works as any other.
    const std::uint8_t byte = 0x5A;
    EXPECT_TRUE(port->Write(&byte, 1));
    port.reset();
    EXPECT_EQ(system.flags, c.flagsAfterClose);
  }
}

}  // namespace
}  // namespace serial
