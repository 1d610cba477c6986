// The POSIX backend on a real pseudo-terminal. The far end is played by the
// test on the master side; the calls the backend makes go through a
// PosixSystem that forwards to the C library, records the calls that change
// the terminal and, where a case needs it, bends one of them (a pseudo-
// terminal has no modem lines, and interrupted or partial transfers do not
// happen on demand).
#include "serial/posix_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "serial/clock.h"
#include "serial/platform_port.h"
#include "tests/serial/pty_peer.h"

namespace serial {
namespace {

using namespace std::chrono_literals;
using pty_peer::Pty;
using Bytes = std::vector<std::uint8_t>;
using Kind = OpenError::Kind;

Bytes AllByteValues() {
  Bytes bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

std::string IoctlName(unsigned long request) {
  switch (request) {
    case TIOCMBIS: return "TIOCMBIS";
    case TIOCMBIC: return "TIOCMBIC";
    case TIOCEXCL: return "TIOCEXCL";
    case TIOCNXCL: return "TIOCNXCL";
    default: return std::to_string(request);
  }
}

std::string FlockName(int operation) {
  std::string name = (operation & LOCK_EX) != 0 ? "LOCK_EX" : (operation & LOCK_UN) != 0 ? "LOCK_UN" : "LOCK_SH";
  if ((operation & LOCK_NB) != 0) name += "|LOCK_NB";
  return name;
}

// The C library, with a log of what the backend asked of it and a few knobs
// that bend single calls. Every knob is off by default.
class TestSystem : public PosixSystem {
 public:
  // Calls that change the device or its settings, in order.
  std::vector<std::string> log;
  std::vector<struct termios> setAttrs;  // what each tcsetattr() was given
  std::vector<struct termios> gotAttrs;  // what each tcgetattr() returned
  int openFlags = 0;

  // The modem-line ioctls succeed without reaching the device, as on a real adapter.
  bool modemLines = false;
  // Fail the call with this errno before it reaches the system.
  int failStat = 0, failOpen = 0, failTcGetAttr = 0, failFlock = 0, failTcSetAttr = 0;
  // Make the next calls say EINTR this many times.
  int interruptReads = 0, interruptWrites = 0, interruptPolls = 0;
  // Hand over at most this many bytes per read() or write().
  std::size_t readPiece = 0, writePiece = 0;
  // The port is stuck: read() and write() find nothing to do, poll() lets its
  // whole time pass on `clock` and reports nothing.
  bool stuck = false;
  // Runs just before each poll() reaches the system.
  std::function<void()> beforePoll;
  // poll() reports these events at once, without asking the system.
  short pollEvents = 0;

  int reads = 0, writes = 0, polls = 0;
  FakeClock clock;

  int Stat(const char* path, struct stat* st) override {
    log.push_back("stat");
    if (failStat != 0) return Fail(failStat);
    return PosixSystem::Stat(path, st);
  }
  int Open(const char* path, int flags) override {
    log.push_back("open");
    openFlags = flags;
    if (failOpen != 0) return Fail(failOpen);
    return PosixSystem::Open(path, flags);
  }
  int Close(int fd) override {
    log.push_back("close");
    return PosixSystem::Close(fd);
  }
  int Flock(int fd, int operation) override {
    log.push_back("flock " + FlockName(operation));
    if (failFlock != 0 && (operation & LOCK_EX) != 0) return Fail(failFlock);
    return PosixSystem::Flock(fd, operation);
  }
  int Ioctl(int fd, unsigned long request, int* arg) override {
    std::string entry = "ioctl " + IoctlName(request);
    if (arg != nullptr) entry += *arg == TIOCM_DTR ? " DTR" : " " + std::to_string(*arg);
    log.push_back(entry);
    if (modemLines && (request == TIOCMBIS || request == TIOCMBIC)) return 0;
    return PosixSystem::Ioctl(fd, request, arg);
  }
  int TcGetAttr(int fd, struct termios* t) override {
    log.push_back("tcgetattr");
    if (failTcGetAttr != 0) return Fail(failTcGetAttr);
    const int r = PosixSystem::TcGetAttr(fd, t);
    if (r == 0) gotAttrs.push_back(*t);
    return r;
  }
  int TcSetAttr(int fd, int when, const struct termios* t) override {
    log.push_back("tcsetattr");
    setAttrs.push_back(*t);
    if (failTcSetAttr != 0) return Fail(failTcSetAttr);
    return PosixSystem::TcSetAttr(fd, when, t);
  }
  int TcFlush(int fd, int queue) override {
    log.push_back(queue == TCIOFLUSH ? "tcflush TCIOFLUSH" : queue == TCIFLUSH ? "tcflush TCIFLUSH" : "tcflush");
    return PosixSystem::TcFlush(fd, queue);
  }
  ssize_t Read(int fd, void* buffer, std::size_t n) override {
    ++reads;
    if (Runaway()) return Fail(EIO);
    if (interruptReads > 0) {
      --interruptReads;
      return Fail(EINTR);
    }
    if (stuck) return Fail(EAGAIN);
    return PosixSystem::Read(fd, buffer, readPiece != 0 && n > readPiece ? readPiece : n);
  }
  ssize_t Write(int fd, const void* buffer, std::size_t n) override {
    ++writes;
    if (Runaway()) return Fail(EIO);
    if (interruptWrites > 0) {
      --interruptWrites;
      return Fail(EINTR);
    }
    if (stuck) return Fail(EAGAIN);
    return PosixSystem::Write(fd, buffer, writePiece != 0 && n > writePiece ? writePiece : n);
  }
  int Poll(struct pollfd* fds, nfds_t n, int timeoutMs) override {
    ++polls;
    if (Runaway()) return Fail(EIO);
    if (interruptPolls > 0) {
      --interruptPolls;
      return Fail(EINTR);
    }
    if (pollEvents != 0) {
      fds[0].revents = pollEvents;
      return 1;
    }
    if (stuck) {
      clock.Advance(std::chrono::milliseconds(timeoutMs));
      return 0;
    }
    if (beforePoll) beforePoll();
    return PosixSystem::Poll(fds, n, timeoutMs);
  }
  Clock::Duration Now() override { return stuck ? clock.Now() : PosixSystem::Now(); }

 private:
  // A backend that loops on a dead port is stopped here, so that its test
  // fails on the call counts instead of hanging.
  bool Runaway() const { return reads + writes + polls > 10000; }

  static int Fail(int code) {
    errno = code;
    return -1;
  }
};

bool SameSettings(const struct termios& a, const struct termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) return false;
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) return false;
  for (std::size_t i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return true;
}

class PosixPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()) << "openpty failed"; }

  std::unique_ptr<Port> Open(PosixSystem& system, OpenError* error = nullptr) {
    return OpenPosixPort(pty_.SlavePath(), error, system);
  }

  // The far end's reply to a read the port is about to make.
  void PeerSends(const Bytes& bytes) { ASSERT_TRUE(pty_.WriteMaster(bytes)); }
  Bytes PeerReceives(std::size_t n) { return pty_.ReadMaster(n, 2s); }

  Pty pty_;
  TestSystem system_;
};

TEST_F(PosixPortTest, EveryByteValuePassesUnchangedFromPortToPeer) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  const Bytes bytes = AllByteValues();
  ASSERT_TRUE(port->Write(bytes.data(), bytes.size()));
  EXPECT_EQ(PeerReceives(bytes.size()), bytes);
}

TEST_F(PosixPortTest, EveryByteValuePassesUnchangedFromPeerToPort) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  const Bytes bytes = AllByteValues();
  PeerSends(bytes);
  Bytes got(bytes.size(), 0x5A);
  const ReadResult r = port->Read(got.data(), got.size(), 2s);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(r.got, bytes.size());
  EXPECT_EQ(got, bytes);
}

TEST_F(PosixPortTest, TerminalIsInRawModeWhileOpenAndGetsItsSettingsBackOnClose) {
  // A terminal as a login would leave it, and then some: every setting here
  // would change or eat bytes of a frame.
  struct termios cooked{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &cooked), 0);
  cooked.c_iflag |= ICRNL | INLCR | IXON | IXOFF | ISTRIP | BRKINT;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
  cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB;
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);
  struct termios before{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &before), 0);

  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  struct termios open{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &open), 0);
  const struct {
    const char* what;
    bool holds;
  } checks[] = {
      {"no CR to LF", (open.c_iflag & ICRNL) == 0},
      {"no LF to CR", (open.c_iflag & INLCR) == 0},
      {"no CR dropped", (open.c_iflag & IGNCR) == 0},
      {"no XON/XOFF on output", (open.c_iflag & IXON) == 0},
      {"no XON/XOFF on input", (open.c_iflag & IXOFF) == 0},
      {"no eighth bit stripped", (open.c_iflag & ISTRIP) == 0},
      {"no output processing", (open.c_oflag & OPOST) == 0},
      {"no echo", (open.c_lflag & (ECHO | ECHONL)) == 0},
      {"no line editing", (open.c_lflag & ICANON) == 0},
      {"no signal characters", (open.c_lflag & ISIG) == 0},
      {"no extended input processing", (open.c_lflag & IEXTEN) == 0},
      {"8 data bits", (open.c_cflag & CSIZE) == CS8},
      {"no parity", (open.c_cflag & PARENB) == 0},
      {"one stop bit", (open.c_cflag & CSTOPB) == 0},
      {"receiver on", (open.c_cflag & CREAD) != 0},
      {"modem status ignored", (open.c_cflag & CLOCAL) != 0},
      {"a read waits for one byte", open.c_cc[VMIN] == 1 && open.c_cc[VTIME] == 0},
      {"speed kept", cfgetospeed(&open) == cfgetospeed(&before) && cfgetispeed(&open) == cfgetispeed(&before)},
  };
  for (const auto& check : checks) EXPECT_TRUE(check.holds) << check.what;

  port.reset();
  struct termios after{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
  EXPECT_TRUE(SameSettings(after, before));
}

TEST_F(PosixPortTest, ASpeedAskedForIsSetWhileOpenAndTheSystemsSpeedComesBackOnClose) {
  struct termios before{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &before), 0);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &before), 0);
  const struct {
    std::uint32_t baud;
    speed_t speed;
  } cases[] = {{115200, B115200}, {9600, B9600}, {2400, B2400}, {230400, B230400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    auto port = OpenPosixPort(pty_.SlavePath(), nullptr, system_, LineSettings{c.baud});
    ASSERT_NE(port, nullptr);
    struct termios open{};
    ASSERT_EQ(tcgetattr(pty_.slave(), &open), 0);
    EXPECT_EQ(cfgetospeed(&open), c.speed);
    EXPECT_EQ(cfgetispeed(&open), c.speed);
    EXPECT_EQ(open.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "still raw 8N1";
    port.reset();
    struct termios after{};
    ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_TRUE(SameSettings(after, before));
  }
}

TEST_F(PosixPortTest, ASpeedTheSystemCannotSetFailsTheOpenAndLeavesThePortFree) {
  for (std::uint32_t baud : {12345u, 1u, 9601u, 4294967295u}) {
    SCOPED_TRACE(baud);
    OpenError error;
    EXPECT_EQ(OpenPosixPort(pty_.SlavePath(), &error, system_, LineSettings{baud}), nullptr);
    EXPECT_EQ(error.kind, OpenError::Kind::Other);
    EXPECT_EQ(error.systemCode, EINVAL);
    EXPECT_EQ(error.cause.what, serial::OpenCause::What::SpeedRefused);
    EXPECT_EQ(error.cause.speed, baud);
    auto port = Open(system_);
    EXPECT_NE(port, nullptr) << "the failed open left the port locked";
  }
}

TEST_F(PosixPortTest, OpenSetsUpTheTerminalDeselectsTheChipAndDiscardsEarlierInput) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  const std::vector<std::string> expected = {
      "stat", "open", "tcgetattr", "flock LOCK_EX|LOCK_NB", "ioctl TIOCEXCL", "tcsetattr", "ioctl TIOCMBIC DTR",
      "tcflush TCIFLUSH",
  };
  EXPECT_EQ(system_.log, expected);
  EXPECT_EQ(system_.openFlags & O_ACCMODE, O_RDWR);
  EXPECT_NE(system_.openFlags & O_NOCTTY, 0) << "the port must not become our controlling terminal";
  EXPECT_NE(system_.openFlags & O_NONBLOCK, 0) << "the open must not wait for a carrier";
}

TEST_F(PosixPortTest, CloseDeselectsTheChipFirstAndRestoresTheSavedSettings) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(system_.gotAttrs.size(), 1u);
  port->SetDtr(true);
  system_.log.clear();
  system_.setAttrs.clear();

  port.reset();
  const std::vector<std::string> expected = {
      "ioctl TIOCMBIC DTR", "tcflush TCIOFLUSH", "tcsetattr", "ioctl TIOCNXCL", "flock LOCK_UN", "close",
  };
  EXPECT_EQ(system_.log, expected);
  ASSERT_EQ(system_.setAttrs.size(), 1u);
  EXPECT_TRUE(SameSettings(system_.setAttrs[0], system_.gotAttrs[0]));
}

TEST_F(PosixPortTest, SetDtrUsesTheModemBitCallsAndSaysWhetherTheyWorked) {
  const struct {
    const char* name;
    bool modemLines;
  } cases[] = {{"pseudo-terminal, no modem lines", false}, {"adapter with modem lines", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSystem system;
    system.modemLines = c.modemLines;
    auto port = Open(system);
    ASSERT_NE(port, nullptr);
    system.log.clear();
    EXPECT_EQ(port->SetDtr(true), c.modemLines);
    if (!c.modemLines) {
      EXPECT_NE(port->LastSystemCode(), 0);
    }
    EXPECT_EQ(port->SetDtr(false), c.modemLines);
    EXPECT_EQ(system.log, (std::vector<std::string>{"ioctl TIOCMBIS DTR", "ioctl TIOCMBIC DTR"}));

    // A refused DTR call leaves the port usable.
    const Bytes frame = {0x03, 0x00, 0xFF};
    ASSERT_TRUE(port->Write(frame.data(), frame.size()));
    EXPECT_EQ(PeerReceives(frame.size()), frame);
  }
}

TEST_F(PosixPortTest, MissingReplyTimesOutAtTheBound) {
  const struct {
    const char* name;
    Bytes sent;  // what the far end manages to send before it falls silent
  } cases[] = {{"no reply at all", {}}, {"reply stops short", {0xFF, 0xFF, 0x12, 0x34, 0x0D}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = Open(system_);
    ASSERT_NE(port, nullptr);
    if (!c.sent.empty()) PeerSends(c.sent);
    Bytes got(18, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    const ReadResult r = port->Read(got.data(), got.size(), 50ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, ReadResult::Status::Timeout);
    EXPECT_EQ(r.got, c.sent.size());
    EXPECT_TRUE(std::equal(c.sent.begin(), c.sent.end(), got.begin()));
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 5s) << "the bound was not kept";
  }
}

TEST_F(PosixPortTest, BoundsAreMeasuredOnTheSystemsClockWhatEverPollDoes) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  system_.stuck = true;
  const Bytes frame(18, 0x03);
  Bytes got(18);

  const Clock::Duration writeStart = system_.clock.Now();
  EXPECT_FALSE(port->Write(frame.data(), frame.size()));
  EXPECT_EQ(port->LastSystemCode(), ETIMEDOUT);
  EXPECT_EQ(system_.clock.Now() - writeStart, kPosixWriteBound);

  const Clock::Duration readStart = system_.clock.Now();
  const ReadResult r = port->Read(got.data(), got.size(), 300ms);
  EXPECT_EQ(r.status, ReadResult::Status::Timeout);
  EXPECT_EQ(r.got, 0u);
  EXPECT_EQ(system_.clock.Now() - readStart, 300ms);
  EXPECT_LE(system_.polls, 2) << "a wait is one poll, not a spin";
}

TEST_F(PosixPortTest, ReplyArrivingInPiecesIsAssembled) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  Bytes reply(18);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(0xA0 + i);
  // Each piece goes out only once the port has taken everything before it
  // and waits for more, so the read really does get the reply in pieces.
  const std::vector<Bytes> pieces = {Bytes(reply.begin(), reply.begin() + 1), Bytes(reply.begin() + 1, reply.begin() + 6),
                                     Bytes(reply.begin() + 6, reply.end())};
  std::size_t next = 0;
  system_.beforePoll = [&] {
    if (next < pieces.size()) PeerSends(pieces[next++]);
  };
  Bytes got(reply.size(), 0x5A);
  const ReadResult r = port->Read(got.data(), got.size(), 2s);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(r.got, reply.size());
  EXPECT_EQ(got, reply);
  EXPECT_EQ(next, pieces.size());
}

TEST_F(PosixPortTest, InterruptedAndPartialTransfersAreCarriedOn) {
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  const Bytes frame = [] {
    Bytes f = AllByteValues();
    f.resize(64);
    return f;
  }();
  system_.interruptWrites = 2;
  system_.writePiece = 3;
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  EXPECT_EQ(PeerReceives(frame.size()), frame);
  EXPECT_GE(system_.writes, 2 + 22);

  system_.interruptReads = 2;
  system_.interruptPolls = 2;
  system_.readPiece = 5;
  PeerSends(frame);
  Bytes got(frame.size(), 0x5A);
  const ReadResult r = port->Read(got.data(), got.size(), 2s);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(got, frame);
  EXPECT_GE(system_.reads, 2 + 13);
}

TEST_F(PosixPortTest, HangUpOfThePeerFailsTheReadInsteadOfSpinning) {
  const struct {
    const char* name;
    bool whileWaiting;  // the far end goes away while the read waits, not before it
  } cases[] = {{"hung up before the read", false}, {"hung up while the read waits", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TestSystem system;
    auto port = OpenPosixPort(pty.SlavePath(), nullptr, system);
    ASSERT_NE(port, nullptr);
    if (c.whileWaiting)
      system.beforePoll = [&pty] { pty.CloseMaster(); };
    else
      pty.CloseMaster();
    Bytes got(18);
    const ReadResult r = port->Read(got.data(), got.size(), 10s);
    EXPECT_EQ(r.status, ReadResult::Status::Failed);
    EXPECT_EQ(r.got, 0u);
    EXPECT_NE(r.systemCode, 0);
    EXPECT_LE(system.reads + system.polls, 4);

    const Bytes frame = {0x05, 0x00};
    EXPECT_FALSE(port->Write(frame.data(), frame.size()));
    EXPECT_NE(port->LastSystemCode(), 0);
  }
}

TEST_F(PosixPortTest, ErrorOrHangUpReportedByPollFailsTheTransferAtOnce) {
  // Some drivers report a vanished device through poll() alone, without
  // offering the end of file to read.
  const struct {
    const char* name;
    short events;
  } cases[] = {{"hang-up", POLLHUP}, {"error", POLLERR}, {"closed descriptor", POLLNVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSystem system;
    auto port = Open(system);
    ASSERT_NE(port, nullptr);
    system.stuck = true;
    system.pollEvents = c.events;
    Bytes got(18);
    const ReadResult r = port->Read(got.data(), got.size(), 1s);
    EXPECT_EQ(r.status, ReadResult::Status::Failed);
    EXPECT_NE(r.systemCode, 0);
    EXPECT_FALSE(port->Write(got.data(), got.size()));
    EXPECT_NE(port->LastSystemCode(), ETIMEDOUT);
    EXPECT_LE(system.reads + system.writes + system.polls, 4);
    EXPECT_EQ(system.clock.Now(), Clock::Duration::zero()) << "nothing waited for the bound";
  }
}

TEST_F(PosixPortTest, SecondOpenIsRefusedAsBusyWhileTheFirstHoldsThePort) {
  auto first = Open(system_);
  ASSERT_NE(first, nullptr);
  struct termios held{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &held), 0);

  OpenError error;
  auto second = OpenPlatformPort(pty_.SlavePath(), &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error.kind, Kind::Busy);
  // EBUSY from TIOCEXCL for an ordinary user; root passes that, so then it is flock's EWOULDBLOCK.
  EXPECT_TRUE(error.systemCode == EBUSY || error.systemCode == EWOULDBLOCK) << error.systemCode;
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(error.device, pty_.SlavePath());

  // The refused open left the first port as it was.
  struct termios now{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &now), 0);
  EXPECT_TRUE(SameSettings(now, held));
  const Bytes frame = {0x06};
  ASSERT_TRUE(first->Write(frame.data(), frame.size()));
  EXPECT_EQ(PeerReceives(1), frame);

  first.reset();
  second = OpenPlatformPort(pty_.SlavePath(), &error);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(error.kind, Kind::None);
}

TEST_F(PosixPortTest, PortLockedByAnotherProgramIsBusy) {
  const int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  OpenError error;
  EXPECT_EQ(OpenPlatformPort(pty_.SlavePath(), &error), nullptr);
  EXPECT_EQ(error.kind, Kind::Busy);
  EXPECT_EQ(error.systemCode, EWOULDBLOCK);
  ::close(other);
  EXPECT_NE(OpenPlatformPort(pty_.SlavePath(), &error), nullptr);
}

#ifdef TIOCGEXCL
TEST_F(PosixPortTest, TerminalIsExclusiveOnlyWhileThePortIsOpen) {
  int exclusive = -1;
  auto port = Open(system_);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  port.reset();
  ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}
#endif

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/eep25-serial-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << "keep me";
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

TEST(PosixPortOpen, PathsThatAreNoSerialPortAreRefusedCleanly) {
  TempFile file;
  const struct {
    const char* name;
    std::string path;
    Kind kind;
    int code;
    bool opened;  // whether the backend got as far as opening it
  } cases[] = {
      {"missing device", "/dev/eep25-no-such-tty", Kind::NotFound, ENOENT, false},
      {"missing directory", "/nonexistent/ttyUSB0", Kind::NotFound, ENOENT, false},
      {"regular file", file.path(), Kind::BadName, ENOTTY, false},
      {"directory", "/tmp", Kind::BadName, EISDIR, false},
      {"character device that is no terminal", "/dev/null", Kind::BadName, ENOTTY, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSystem system;
    OpenError error;
    EXPECT_EQ(OpenPosixPort(c.path, &error, system), nullptr);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.systemCode, c.code);
    EXPECT_EQ(error.message, std::error_code(c.code, std::generic_category()).message());
    EXPECT_EQ(error.device, c.path);
    const auto opens = std::count(system.log.begin(), system.log.end(), "open");
    EXPECT_EQ(opens, c.opened ? 1 : 0);
    EXPECT_EQ(std::count(system.log.begin(), system.log.end(), "close"), opens);
  }
  EXPECT_EQ(file.Contents(), "keep me");
}

TEST_F(PosixPortTest, EveryRefusalNamesItsKindAndLeavesNothingHeld) {
  const struct {
    const char* name;
    int TestSystem::*knob;
    int code;
    Kind kind;
  } cases[] = {
      {"stat: no such file", &TestSystem::failStat, ENOENT, Kind::NotFound},
      {"stat: no right to search", &TestSystem::failStat, EACCES, Kind::AccessDenied},
      {"open: no such device", &TestSystem::failOpen, ENODEV, Kind::NotFound},
      {"open: device not configured", &TestSystem::failOpen, ENXIO, Kind::NotFound},
      {"open: not in the dialout group", &TestSystem::failOpen, EACCES, Kind::AccessDenied},
      {"open: not permitted", &TestSystem::failOpen, EPERM, Kind::AccessDenied},
      {"open: held exclusively (TIOCEXCL)", &TestSystem::failOpen, EBUSY, Kind::Busy},
      {"open: input/output error", &TestSystem::failOpen, EIO, Kind::Other},
      {"tcgetattr: not a terminal", &TestSystem::failTcGetAttr, ENOTTY, Kind::BadName},
      {"tcgetattr: input/output error", &TestSystem::failTcGetAttr, EIO, Kind::Other},
      {"flock: held by another", &TestSystem::failFlock, EWOULDBLOCK, Kind::Busy},
      {"flock: no locks left", &TestSystem::failFlock, ENOLCK, Kind::Other},
      {"tcsetattr: refused", &TestSystem::failTcSetAttr, EIO, Kind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSystem system;
    system.*c.knob = c.code;
    OpenError error;
    EXPECT_EQ(Open(system, &error), nullptr);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.systemCode, c.code);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(error.device, pty_.SlavePath());
    const auto count = [&system](const char* call) { return std::count(system.log.begin(), system.log.end(), call); };
    EXPECT_EQ(count("close"), c.knob == &TestSystem::failStat || c.knob == &TestSystem::failOpen ? 0 : 1);
    EXPECT_EQ(count("flock LOCK_UN"), c.knob == &TestSystem::failTcSetAttr ? 1 : 0);
    // Nothing of the refused open touched the terminal's settings.
    EXPECT_EQ(count("tcsetattr"), c.knob == &TestSystem::failTcSetAttr ? 1 : 0);
  }
  // And the port can be opened afterwards.
  EXPECT_NE(Open(system_), nullptr);
}

TEST(PosixPortErrno, KindsOfTheUsualErrors) {
  const struct {
    int code;
    Kind kind;
  } cases[] = {
      {ENOENT, Kind::NotFound}, {ENODEV, Kind::NotFound},  {ENXIO, Kind::NotFound},       {ENOTDIR, Kind::NotFound},
      {EACCES, Kind::AccessDenied}, {EPERM, Kind::AccessDenied}, {EROFS, Kind::AccessDenied}, {EBUSY, Kind::Busy},
      {EWOULDBLOCK, Kind::Busy}, {EISDIR, Kind::BadName},      {ENOTTY, Kind::BadName},     {ENAMETOOLONG, Kind::BadName},
      {ELOOP, Kind::BadName},   {EIO, Kind::Other},          {ENOMEM, Kind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::error_code(c.code, std::generic_category()).message());
    EXPECT_EQ(OpenErrorKindFromErrno(c.code), c.kind);
  }
}

}  // namespace
}  // namespace serial
