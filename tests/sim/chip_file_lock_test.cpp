// A chip file (sim:PATH) is exclusive between processes: a second program
// opening it while a port to it is open is refused as busy, also after the
// holder's write cycles have replaced the file, and gets it once the holder
// has closed. The other process is a child forked by the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chips/instructions.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "sim/eeprom.h"
#include "tests/support/temp_dir.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using serial::OpenError;

// One byte over a pipe, waiting at most 10 s for it (a guard, not a bound
// under test); 0 when none came.
char Receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return 0;
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}
void Send(int fd, char c) { (void)!::write(fd, &c, 1); }

void Exchange(serial::Port& port, std::vector<std::uint8_t> frame) {
  port.SetDtr(true);
  port.Write(frame.data(), frame.size());
  port.Read(frame.data(), frame.size(), std::chrono::milliseconds(0));
  port.SetDtr(false);
}

// The other program: holds a port to `name` until told to go; on 'W' it
// programs 0x5A at 0x10 and lets the write cycle end, which replaces the file.
[[noreturn]] void Holder(const std::string& name, int commands, int answers) {
  serial::FakeClock clock;
  BridgeNamed(name)->SetClock(clock);
  std::unique_ptr<serial::Port> port = ports::OpenSerialPort(name);
  Send(answers, port != nullptr ? 'H' : 'F');
  for (;;) {
    const char c = Receive(commands);
    if (c == 'W' && port != nullptr) {
      Exchange(*port, {kWren});
      Exchange(*port, {kWrite, 0x10, 0x5A});
      clock.Advance(Eeprom::kDefaultWriteCycle);
      BridgeNamed(name)->Chip().Contents();  // the cycle ends; the file is replaced
      Send(answers, 'D');
      continue;
    }
    port.reset();
    Send(answers, 'Q');
    std::_Exit(0);
  }
}

class ChipFileLockTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSimulators(); }
  support::TempDir tmp_{"eep25-lock-"};
  fs::path dir_ = tmp_.path();
};

TEST_F(ChipFileLockTest, ASecondProcessIsRefusedAsBusyUntilTheHolderCloses) {
  const fs::path file = dir_ / "chip.bin";
  const std::string name = "sim:" + file.string();
  const std::string other = "sim:" + (dir_ / "other.bin").string();
  int commands[2];
  int answers[2];
  ASSERT_EQ(::pipe(commands), 0);
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) Holder(name, commands[0], answers[1]);

  ASSERT_EQ(Receive(answers[0]), 'H');  // the child created the file and holds it
  ASSERT_TRUE(fs::exists(file));
  const auto refused = [&](const char* when) {
    SCOPED_TRACE(when);
    OpenError why;
    EXPECT_EQ(ports::OpenSerialPort(name, &why), nullptr);
    EXPECT_EQ(why.kind, OpenError::Kind::Busy);
    EXPECT_EQ(why.device, name);
  };
  refused("while held");
  // Another chip file beside it is not held.
  EXPECT_NE(ports::OpenSerialPort(other), nullptr);

  Send(commands[1], 'W');
  ASSERT_EQ(Receive(answers[0]), 'D');
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x10]), 0x5A);  // replaced by the holder's write cycle
  refused("after the holder replaced the file");

  Send(commands[1], 'Q');
  ASSERT_EQ(Receive(answers[0]), 'Q');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  OpenError why;
  auto port = ports::OpenSerialPort(name, &why);
  ASSERT_NE(port, nullptr) << why.message;
  EXPECT_EQ(BridgeNamed(name)->Chip().Contents()[0x10], 0x5A);
  // And now this process holds it against the next one.
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    OpenError theirs;
    const bool busy = ports::OpenSerialPort(name, &theirs) == nullptr && theirs.kind == OpenError::Kind::Busy;
    std::_Exit(busy ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was not refused as busy";
  for (int fd : {commands[0], commands[1], answers[0], answers[1]}) ::close(fd);
}

}  // namespace
}  // namespace sim
