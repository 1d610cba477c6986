// The POSIX backend of the serial-port layer, open to its own tests.
//
// Every system call of the backend goes through a PosixSystem, whose default
// (RealPosixSystem) calls the C library. A test hands in a PosixSystem of its
// own that forwards to the real one and records or bends what it sees: a
// pseudo-terminal has no modem lines, so the DTR calls can only be checked
// this way, and interrupted or partial transfers only happen on demand.
//
// What the backend does with a device, in order:
//   open    refuses anything that is not a character device before opening
//           it (a wrong EEP25_COMn mapping must not open a regular file or a
//           tape), opens with O_RDWR | O_NOCTTY | O_NONBLOCK (a missing
//           carrier must not block the open), refuses a device that is not a
//           terminal, takes flock(LOCK_EX | LOCK_NB) and TIOCEXCL where the
//           device supports it, saves the terminal settings and sets raw
//           mode; on Linux asks for low latency (ASYNC_LOW_LATENCY through
//           TIOCGSERIAL/TIOCSSERIAL, which an FTDI adapter's driver turns
//           into a 1 ms latency timer instead of 16 ms) and goes on without
//           it where the driver refuses; then clears DTR and discards the
//           input queued so far (tcflush TCIFLUSH);
//   I/O     stays non-blocking and waits in poll(), so every wait has a bound;
//           read() is asked for VMIN 1, so 0 from it means end of file;
//   close   clears DTR, discards what is still queued, restores the saved
//           settings (and the low-latency flag, where open set it), drops the
//           exclusive mode and the lock, closes.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>

#include "serial/clock.h"
#include "serial/platform_port.h"
#include "serial/serial_port.h"

namespace serial {

// The system calls of the backend. Each returns what the C call returns and
// sets errno the same way.
class PosixSystem {
 public:
  virtual ~PosixSystem() = default;
  virtual int Stat(const char* path, struct stat* st);
  virtual int Open(const char* path, int flags);
  virtual int Close(int fd);
  virtual int Flock(int fd, int operation);
  // ioctl() with an int argument (TIOCMBIS, TIOCMBIC; FIONREAD fills it in)
  // or none (TIOCEXCL: null).
  virtual int Ioctl(int fd, unsigned long request, int* arg);
  // ioctl() with a struct argument (TIOCGSERIAL, TIOCSSERIAL on Linux).
  virtual int IoctlStruct(int fd, unsigned long request, void* arg);
  virtual int TcGetAttr(int fd, struct termios* t);
  virtual int TcSetAttr(int fd, int when, const struct termios* t);
  virtual int TcFlush(int fd, int queue);
  virtual ssize_t Read(int fd, void* buffer, std::size_t n);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t n);
  virtual int Poll(struct pollfd* fds, nfds_t n, int timeoutMs);
  // The time on which read and write bounds are measured.
  virtual Clock::Duration Now();
};

// The C library itself.
PosixSystem& RealPosixSystem();

// How long Write waits for room in the output queue before it gives up. A
// frame of the link (64 bytes at most) fits into any driver's queue at once,
// so having to wait at all means the port is stuck.
inline constexpr std::chrono::milliseconds kPosixWriteBound{1000};

// Opens `device` as OpenPlatformPort does, making every call through
// `system`, which must outlive the port.
std::unique_ptr<Port> OpenPosixPort(const std::string& device, OpenError* error, PosixSystem& system,
                                    const LineSettings& line = {});

// The termios speed constant for `baud`, or B0 when termios has none.
speed_t SpeedConstant(std::uint32_t baud);

// The kind of open failure that errno `code` stands for.
OpenError::Kind OpenErrorKindFromErrno(int code);

}  // namespace serial
