// POSIX backend: a terminal device driven through termios.
#include "serial/posix_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

#include "serial/platform_port.h"

namespace serial {

int PosixSystem::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int PosixSystem::Open(const char* path, int flags) { return ::open(path, flags); }
int PosixSystem::Close(int fd) { return ::close(fd); }
int PosixSystem::Flock(int fd, int operation) { return ::flock(fd, operation); }
int PosixSystem::Ioctl(int fd, unsigned long request, int* arg) { return ::ioctl(fd, request, arg); }
int PosixSystem::IoctlStruct(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int PosixSystem::TcGetAttr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int PosixSystem::TcSetAttr(int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); }
int PosixSystem::TcFlush(int fd, int queue) { return ::tcflush(fd, queue); }
ssize_t PosixSystem::Read(int fd, void* buffer, std::size_t n) { return ::read(fd, buffer, n); }
ssize_t PosixSystem::Write(int fd, const void* buffer, std::size_t n) { return ::write(fd, buffer, n); }
int PosixSystem::Poll(struct pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); }
Clock::Duration PosixSystem::Now() { return SystemClock().Now(); }

PosixSystem& RealPosixSystem() {
  static PosixSystem system;
  return system;
}

OpenError::Kind OpenErrorKindFromErrno(int code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return OpenError::Kind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::Kind::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
      return OpenError::Kind::Busy;
    case EISDIR:
    case ENOTTY:
    case ENAMETOOLONG:
    case ELOOP:
      return OpenError::Kind::BadName;
    default:
      return OpenError::Kind::Other;
  }
}

namespace {

// std::strerror is not thread-safe; the generic category gives the same text.
std::string Describe(int code) { return std::error_code(code, std::generic_category()).message(); }

// What cfmakeraw() does, and also: no XOFF from our side, no parity check,
// one stop bit, no RTS/CTS (a bridge that leaves CTS unconnected would stall
// every write), receiver on and modem status ignored. VMIN 1 makes a read
// that finds nothing say EAGAIN on a non-blocking descriptor rather than 0,
// so that 0 is left to mean end of file.
struct termios MakeRaw(struct termios t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
#ifdef IUCLC
  t.c_iflag &= ~IUCLC;
#endif
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
  t.c_cflag &= ~CRTSCTS;
#endif
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Every transaction waits for its reply, so the time a USB adapter holds
// received bytes before passing them on is paid on each one: 16 ms by default
// on FTDI adapters, against well under a millisecond on the wire. Asking the
// driver for low latency brings that to 1 ms. Drivers without the request
// (pseudo-terminals, CDC-ACM, most others) refuse it, which changes nothing.
// True when the flag was set here and must be cleared again on close.
bool SetLowLatency(PosixSystem& system, int fd) {
#ifdef __linux__
  struct serial_struct serial{};
  if (system.IoctlStruct(fd, TIOCGSERIAL, &serial) != 0) return false;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return false;
  serial.flags |= ASYNC_LOW_LATENCY;
  return system.IoctlStruct(fd, TIOCSSERIAL, &serial) == 0;
#else
  (void)system;
  (void)fd;
  return false;
#endif
}

void ClearLowLatency(PosixSystem& system, int fd) {
#ifdef __linux__
  struct serial_struct serial{};
  if (system.IoctlStruct(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~ASYNC_LOW_LATENCY;
  system.IoctlStruct(fd, TIOCSSERIAL, &serial);
#else
  (void)system;
  (void)fd;
#endif
}

class PosixPort final : public Port {
 public:
  PosixPort(PosixSystem& system, int fd, const struct termios& saved, bool exclusive, bool lowLatencySet)
      : system_(system), fd_(fd), saved_(saved), exclusive_(exclusive), lowLatencySet_(lowLatencySet) {}

  ~PosixPort() override {
    SetDtr(false);
    // Close waits for queued output to drain, for half a minute on some
    // drivers; after a transfer that timed out on a stuck port, that output
    // is worthless, and between transactions nothing else is ever queued.
    system_.TcFlush(fd_, TCIOFLUSH);
    system_.TcSetAttr(fd_, TCSANOW, &saved_);
    // The flag outlives the descriptor; the next program on the port gets
    // the adapter as it was.
    if (lowLatencySet_) ClearLowLatency(system_, fd_);
    // The exclusive flag belongs to the terminal, not to our descriptor: it
    // would outlive us if someone else still had the device open.
    if (exclusive_) system_.Ioctl(fd_, TIOCNXCL, nullptr);
    system_.Flock(fd_, LOCK_UN);
    system_.Close(fd_);
  }

  bool SetDtr(bool on) override {
    int bits = TIOCM_DTR;
    if (system_.Ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    last_ = errno;
    return false;
  }

  bool Write(const std::uint8_t* data, std::size_t n) override {
    const Clock::Duration deadline = system_.Now() + kPosixWriteBound;
    std::size_t sent = 0;
    while (sent < n) {
      const ssize_t r = system_.Write(fd_, data + sent, n - sent);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        continue;
      }
      if (r == 0) {  // a terminal never takes nothing; the device is broken
        last_ = EIO;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        last_ = errno;
        return false;
      }
      const Wait wait = WaitFor(POLLOUT, deadline);
      if (wait == Wait::TimedOut) last_ = ETIMEDOUT;
      if (wait != Wait::Ready) return false;
    }
    return true;
  }

  ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const Clock::Duration deadline = system_.Now() + bound;
    ReadResult result{ReadResult::Status::Ok, 0, 0};
    while (result.got < n) {
      const ssize_t r = system_.Read(fd_, data + result.got, n - result.got);
      if (r > 0) {
        result.got += static_cast<std::size_t>(r);
        continue;
      }
      if (r == 0) {  // end of file: the terminal was hung up
        return Fail(result, EIO);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(result, errno);
      const Wait wait = WaitFor(POLLIN, deadline);
      if (wait == Wait::TimedOut) {
        result.status = ReadResult::Status::Timeout;
        return result;
      }
      if (wait == Wait::Failed) return Fail(result, last_);
    }
    return result;
  }

  // Both one system call that takes nothing into memory: bounded however
  // fast bytes keep arriving (serial::Port's rule for a drain).
  bool DiscardInput() override {
    if (system_.TcFlush(fd_, TCIFLUSH) == 0) return true;
    last_ = errno;
    return false;
  }

  std::size_t PendingInput() override {
    int n = 0;
    if (system_.Ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
  }

  int LastSystemCode() const override { return last_; }

 private:
  enum class Wait { Ready, TimedOut, Failed };

  ReadResult Fail(ReadResult result, int code) {
    last_ = code;
    result.status = ReadResult::Status::Failed;
    result.systemCode = code;
    return result;
  }

  // Waits until `events` are possible on the port or `deadline` has passed.
  // A hang-up or an error without the wanted event is a failure (EIO), not a
  // reason to try again: the device is gone and would answer at once forever.
  Wait WaitFor(short events, Clock::Duration deadline) {
    for (;;) {
      const Clock::Duration left = deadline - system_.Now();
      if (left <= Clock::Duration::zero()) return Wait::TimedOut;
      // Rounded up, so that the last fraction of a millisecond is slept, not spun.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const int timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
      struct pollfd p{fd_, events, 0};
      const int r = system_.Poll(&p, 1, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        last_ = errno;
        return Wait::Failed;
      }
      if (r == 0) continue;  // the deadline decides, on the next round
      if ((p.revents & events) != 0) return Wait::Ready;
      last_ = (p.revents & POLLNVAL) != 0 ? EBADF : EIO;
      return Wait::Failed;
    }
  }

  PosixSystem& system_;
  const int fd_;
  const struct termios saved_;
  const bool exclusive_;
  const bool lowLatencySet_;
  int last_ = 0;
};

}  // namespace

speed_t SpeedConstant(std::uint32_t baud) {
  struct Speed {
    std::uint32_t baud;
    speed_t constant;
  };
  static constexpr Speed kSpeeds[] = {
      {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
      {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
#ifdef B57600
      {57600, B57600},
#endif
#ifdef B115200
      {115200, B115200},
#endif
#ifdef B230400
      {230400, B230400},
#endif
#ifdef B460800
      {460800, B460800},
#endif
#ifdef B500000
      {500000, B500000},
#endif
#ifdef B576000
      {576000, B576000},
#endif
#ifdef B921600
      {921600, B921600},
#endif
#ifdef B1000000
      {1000000, B1000000},
#endif
#ifdef B1152000
      {1152000, B1152000},
#endif
#ifdef B1500000
      {1500000, B1500000},
#endif
#ifdef B2000000
      {2000000, B2000000},
#endif
#ifdef B2500000
      {2500000, B2500000},
#endif
#ifdef B3000000
      {3000000, B3000000},
#endif
#ifdef B3500000
      {3500000, B3500000},
#endif
#ifdef B4000000
      {4000000, B4000000},
#endif
  };
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.constant;
  return B0;
}

std::unique_ptr<Port> OpenPosixPort(const std::string& device, OpenError* error, PosixSystem& system,
                                    const LineSettings& line) {
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{OpenError::Kind::None, device, 0, {}};
  const auto fail = [&why](OpenError::Kind kind, int code) -> std::unique_ptr<Port> {
    why.kind = kind;
    why.systemCode = code;
    why.message = Describe(code);
    return nullptr;
  };

  // Looked at before opening: opening can have effects of its own on other
  // devices (a tape rewinds when closed), and a mapping such as
  // EEP25_COM3=/home/me/dump.bin must not touch the file.
  struct stat st{};
  if (system.Stat(device.c_str(), &st) != 0) {
    const int code = errno;
    return fail(OpenErrorKindFromErrno(code), code);
  }
  if (S_ISDIR(st.st_mode)) return fail(OpenError::Kind::BadName, EISDIR);
  if (!S_ISCHR(st.st_mode)) return fail(OpenError::Kind::BadName, ENOTTY);

  // O_NONBLOCK: without it, opening a port whose carrier (DCD) is down waits
  // for the carrier. The descriptor stays non-blocking; every wait is a poll().
  int fd = -1;
  do {
    fd = system.Open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    return fail(OpenErrorKindFromErrno(code), code);
  }

  struct termios saved{};
  if (system.TcGetAttr(fd, &saved) != 0) {
    const int code = errno;
    system.Close(fd);
    // A character device that is not a terminal (/dev/null, a sound card).
    return fail(code == ENOTTY || code == EINVAL ? OpenError::Kind::BadName : OpenErrorKindFromErrno(code), code);
  }

  // flock() is what refuses a second holder for root as well; TIOCEXCL turns
  // away every later open() of the terminal except root's, also by programs
  // that never ask for a lock.
  if (system.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    system.Close(fd);
    return fail(code == EWOULDBLOCK ? OpenError::Kind::Busy : OpenError::Kind::Other, code);
  }
  const bool exclusive = system.Ioctl(fd, TIOCEXCL, nullptr) == 0;

  const auto release = [&] {
    if (exclusive) system.Ioctl(fd, TIOCNXCL, nullptr);
    system.Flock(fd, LOCK_UN);
    system.Close(fd);
  };
  struct termios raw = MakeRaw(saved);
  // A speed the system or the device cannot run at is told as such.
  const auto speedRefused = [&](int code) {
    fail(OpenError::Kind::Other, code);
    why.cause.what = serial::OpenCause::What::SpeedRefused;
    why.cause.speed = *line.baud;
    return nullptr;
  };
  speed_t speed = B0;
  if (line.baud) {
    speed = SpeedConstant(*line.baud);
    if (speed == B0 || cfsetispeed(&raw, speed) != 0 || cfsetospeed(&raw, speed) != 0) {
      release();
      return speedRefused(EINVAL);
    }
  }
  if (system.TcSetAttr(fd, TCSANOW, &raw) != 0) {
    const int code = errno;
    release();
    if (line.baud && code == EINVAL) return speedRefused(code);
    return fail(OpenError::Kind::Other, code);
  }
  if (line.baud) {
    // tcsetattr() succeeds when it could make any of the changes; a driver
    // that cannot run at the speed keeps its own, which only reading back shows.
    struct termios now{};
    if (system.TcGetAttr(fd, &now) != 0 || cfgetospeed(&now) != speed) {
      system.TcSetAttr(fd, TCSANOW, &saved);
      release();
      return speedRefused(EINVAL);
    }
  }

  const bool lowLatencySet = SetLowLatency(system, fd);
  auto port = std::make_unique<PosixPort>(system, fd, saved, exclusive, lowLatencySet);
  // Opening a terminal on Linux raises DTR, and DTR is the chip select: the
  // chip would sit selected until the first transaction ended. A device with
  // no modem lines (a pseudo-terminal) refuses, which is harmless.
  port->SetDtr(false);
  // What the driver queued before we came (a bridge's greeting at power-up,
  // noise while the line was floating) would shift the first reply.
  port->DiscardInput();
  return port;
}

std::unique_ptr<Port> OpenPlatformPort(const std::string& device, OpenError* error, const LineSettings& line) {
  return OpenPosixPort(device, error, RealPosixSystem(), line);
}

}  // namespace serial
