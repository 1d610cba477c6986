// The simulator's socket as an option of its name
// ("sim:25AA02E48:chip.bin?socket=FLAG"): how the path is read, who takes it,
// and that a chip opened through ports/ is there only while FLAG exists,
// also when EEP25_COMn maps a COM port to such a name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chips/instructions.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/support/temp_dir.h"

namespace ports {
namespace {

using namespace std::chrono_literals;
using Problem = SplitName::Problem;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

TEST(SocketOption, IsAPathRunningToTheNextAmpersand) {
  struct Case {
    const char* text;
    std::string name;
    std::optional<std::string> socket;
    std::optional<std::uint32_t> latency;
    Problem problem;
    std::string item;
  };
  const Case cases[] = {
      {"sim?socket=in", "sim", "in", std::nullopt, Problem::None, ""},
      {"sim:/tmp/c.bin?socket=/tmp/flag", "sim:/tmp/c.bin", "/tmp/flag", std::nullopt, Problem::None, ""},
      {"sim:25AA02E48:c.bin?socket=f&latency=4", "sim:25AA02E48:c.bin", "f", 4, Problem::None, ""},
      {"sim?latency=4&socket=f", "sim", "f", 4, Problem::None, ""},
      // Only the first '?' starts the options, and '=' splits only the
      // first time: both may be in a path.
      {"sim?socket=/tmp/a?b=c", "sim", "/tmp/a?b=c", std::nullopt, Problem::None, ""},
      {"sim?socket=ソケット/挿入", "sim", "ソケット/挿入", std::nullopt, Problem::None, ""},
      // A '&' ends the path: what follows must be an option of its own.
      {"sim?socket=a&b", "sim", std::nullopt, std::nullopt, Problem::Malformed, "b"},
      {"sim?socket=", "sim", std::nullopt, std::nullopt, Problem::BadValue, "socket="},
      {"sim?socket=a&socket=b", "sim", std::nullopt, std::nullopt, Problem::Repeated, "socket=b"},
      {"sim?Socket=a", "sim", std::nullopt, std::nullopt, Problem::UnknownKey, "Socket=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitName split = SplitPortOptions(c.text);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.options.socket, c.socket);
    EXPECT_EQ(split.options.latencyMs, c.latency);
    EXPECT_EQ(split.problem, c.problem);
    EXPECT_EQ(split.item, c.item);
    EXPECT_EQ(split.options.empty(), !c.socket && !c.latency);
  }
}

TEST(SocketOption, OnlyTheSimulatorTakesIt) {
  struct Case {
    const char* name;
    NameProblem problem;
  };
  const Case cases[] = {
      {"sim?socket=f", NameProblem::None},
      {"sim:25AA02E48?socket=f", NameProblem::None},
      {"sim:25x640:/tmp/c.bin?socket=f&latency=1", NameProblem::None},
      {"/dev/ttyUSB0?socket=f", NameProblem::OptionNotSupported},
      {"rfc2217://h:1?socket=f", NameProblem::OptionNotSupported},
      {"serprog:/dev/ttyACM0?socket=f", NameProblem::OptionNotSupported},
      {"ch341a:?socket=f", NameProblem::OptionNotSupported},
      {"spidev:/dev/spidev0.0?socket=f", NameProblem::OptionNotSupported},
      {"ftdi:?socket=f", NameProblem::OptionNotSupported},
      {"sim?socket=f&baud=9600", NameProblem::OptionNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckPortName(c.name), c.problem);
  }
  // The refusal names the option, so that the message can say which.
  serial::OpenError error;
  EXPECT_EQ(OpenSerialPort("/dev/ttyUSB0?baud=9600&socket=f", &error), nullptr);
  EXPECT_EQ(error.cause.what, serial::OpenCause::What::OptionNotSupported);
  EXPECT_EQ(error.cause.option, "socket");
  EXPECT_EQ(OpenSerialPort("sim?socket=", &error), nullptr);
  EXPECT_EQ(error.cause.what, serial::OpenCause::What::OptionBadValue);
  EXPECT_EQ(error.cause.option, "socket");
}

void SetCom3(const std::string& value) {
#ifdef _WIN32
  _putenv_s("EEP25_COM3", value.c_str());
#else
  if (value.empty())
    ::unsetenv("EEP25_COM3");
  else
    ::setenv("EEP25_COM3", value.c_str(), 1);
#endif
}

class SocketThroughPorts : public ::testing::Test {
 protected:
  void TearDown() override {
    SetCom3("");
    sim::ResetSimulators();
  }
  // RDSR, then READ of the first four bytes: what the line carried back.
  static Bytes Look(serial::Port& port) {
    Bytes out;
    for (Bytes frame : {Bytes{kRdsr, 0xFF}, Bytes{kRead, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}) {
      port.SetDtr(true);
      EXPECT_TRUE(port.Write(frame.data(), frame.size()));
      EXPECT_EQ(port.Read(frame.data(), frame.size(), 500ms).status, serial::ReadResult::Status::Ok);
      port.SetDtr(false);
      out.insert(out.end(), frame.begin() + 1, frame.end());
    }
    return out;
  }
  support::TempDir tmp_{"eep25-socket-"};
  fs::path dir_ = tmp_.path();
};

TEST_F(SocketThroughPorts, TheChipIsThereWhileTheFlagExistsWhateverTheName) {
  const std::string chip = (dir_ / "chip.bin").string();
  const std::string flag = (dir_ / "in").string();
  {
    std::ofstream file(chip, std::ios::binary);
    const Bytes bytes = {0x00, 0x11, 0x22, 0x33};
    file.write(reinterpret_cast<const char*>(bytes.data()), 4);
    file << std::string(252, '\xFF');
  }
  // The chip answers status 0, the line is undriven while the address goes
  // out, then the chip's bytes; the empty socket reads 0xFF throughout.
  const Bytes there = {0x00, 0xFF, 0x00, 0x11, 0x22, 0x33};
  const Bytes empty(6, 0xFF);
  struct Case {
    std::string name;
    bool mapped;  // opened as COM3 through EEP25_COM3
  };
  const Case cases[] = {
      {"sim:" + chip + "?socket=" + flag, false},
      {"sim:25x020:" + chip + "?socket=" + flag + "&latency=0", false},
      {"sim:" + chip + "?socket=" + flag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.mapped ? " as COM3" : ""));
    fs::remove(flag);
    if (c.mapped) SetCom3(c.name);
    serial::OpenError why;
    auto port = OpenSerialPort(c.mapped ? ComPortPath(3) : c.name, &why);
    ASSERT_NE(port, nullptr) << why.message;
    EXPECT_EQ(Look(*port), empty);
    std::ofstream(flag).put('1');
    EXPECT_EQ(Look(*port), there);
    fs::remove(flag);
    EXPECT_EQ(Look(*port), empty);
  }
  // Without the option the socket holds the chip for ever.
  auto port = OpenSerialPort("sim:" + chip);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Look(*port), there);
}

}  // namespace
}  // namespace ports
