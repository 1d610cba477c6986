// Port names: how "\\.\COMn" becomes a device, the options a name may carry,
// and what OpenSerialPort reports about the device it tried.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ports/ports.h"
#include "tests/serial/pty_peer.h"
#include "tests/support/scoped_env.h"

#include <termios.h>

namespace ports {
namespace {

using serial::OpenError;

using support::ScopedEnv;

TEST(ResolvePortName, MapsComNamesAndLeavesEverythingElse) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string expected;
  };
  const Case cases[] = {
      {"mapped COM3", "\\\\.\\COM3", {{"EEP25_COM3", "/dev/ttyUSB0"}}, "/dev/ttyUSB0"},
      {"mapped to the simulator", "\\\\.\\COM3", {{"EEP25_COM3", "sim:/tmp/chip.bin"}}, "sim:/tmp/chip.bin"},
      {"unmapped COM1", "\\\\.\\COM1", {{"EEP25_COM1", std::nullopt}}, "/dev/ttyS0"},
      {"unmapped COM10", "\\\\.\\COM10", {{"EEP25_COM10", std::nullopt}}, "/dev/ttyS9"},
      {"empty mapping counts as none", "\\\\.\\COM3", {{"EEP25_COM3", ""}}, "/dev/ttyS2"},
      {"COM30 is not COM3",
       "\\\\.\\COM30",
       {{"EEP25_COM3", "/dev/ttyUSB0"}, {"EEP25_COM30", std::nullopt}},
       "/dev/ttyS29"},
      {"COM1 is not COM10", "\\\\.\\COM1", {{"EEP25_COM10", "/dev/ttyUSB9"}, {"EEP25_COM1", std::nullopt}}, "/dev/ttyS0"},
      {"device path", "/dev/ttyACM0", {}, "/dev/ttyACM0"},
      {"COM999, the last one", "\\\\.\\COM999", {{"EEP25_COM999", std::nullopt}}, "/dev/ttyS998"},
      {"COM1000 names no port", "\\\\.\\COM1000", {{"EEP25_COM1000", "/dev/ttyUSB0"}}, "\\\\.\\COM1000"},
      {"a sign", "\\\\.\\COM+3", {{"EEP25_COM3", "/dev/ttyUSB0"}}, "\\\\.\\COM+3"},
      {"COM0 names no port", "\\\\.\\COM0", {{"EEP25_COM0", "/dev/ttyUSB0"}}, "\\\\.\\COM0"},
      {"leading zero", "\\\\.\\COM01", {{"EEP25_COM1", "/dev/ttyUSB0"}}, "\\\\.\\COM01"},
      {"no number", "\\\\.\\COM", {}, "\\\\.\\COM"},
      {"trailing letter", "\\\\.\\COM3x", {{"EEP25_COM3", "/dev/ttyUSB0"}}, "\\\\.\\COM3x"},
      {"without the device prefix", "COM3", {{"EEP25_COM3", "/dev/ttyUSB0"}}, "COM3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(ResolvePortName(c.path), c.expected);
  }
}

TEST(OpenSerialPort, ReportsTheDeviceTheNameResolvedTo) {
  ScopedEnv mapping("EEP25_COM3", "/nonexistent/ttyUSB0");
  OpenError error;
  EXPECT_EQ(OpenSerialPort("\\\\.\\COM3", &error), nullptr);
  EXPECT_EQ(error.kind, OpenError::Kind::NotFound);
  EXPECT_EQ(error.device, "/nonexistent/ttyUSB0");
  EXPECT_NE(error.systemCode, 0);
  EXPECT_FALSE(error.message.empty());

  ScopedEnv unmapped("EEP25_COM7", std::nullopt);
  EXPECT_EQ(OpenSerialPort("\\\\.\\COM7", &error) != nullptr, error.kind == OpenError::Kind::None);
  EXPECT_EQ(error.device, "/dev/ttyS6");
}

TEST(OpenSerialPort, MappedComPortReachesTheDevice) {
  serial::pty_peer::Pty pty;
  ASSERT_TRUE(pty.ok());
  ScopedEnv mapping("EEP25_COM4", pty.SlavePath());
  OpenError error{OpenError::Kind::Other, "stale", 1, "stale"};
  auto port = OpenSerialPort("\\\\.\\COM4", &error);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(error.kind, OpenError::Kind::None);
  EXPECT_EQ(error.device, pty.SlavePath());
  EXPECT_EQ(error.systemCode, 0);
  EXPECT_TRUE(error.message.empty());

  const std::vector<std::uint8_t> frame = {0x05, 0x00};
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  EXPECT_EQ(pty.ReadMaster(frame.size(), std::chrono::seconds(2)), frame);
}

}  // namespace
}  // namespace ports

namespace ports {
namespace {

TEST(OpenSerialPort, ASpeedOnAMappedNameIsSetWhileTheLocalPortIsOpen) {
  serial::pty_peer::Pty pty;
  ASSERT_TRUE(pty.ok());
  struct termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0);
  ScopedEnv mapped("EEP25_COM7", pty.SlavePath() + "?baud=57600");

  OpenError error;
  auto port = OpenSerialPort("\\\\.\\COM7", &error);
  ASSERT_NE(port, nullptr) << static_cast<int>(error.kind) << " " << error.message;
  EXPECT_EQ(error.device, pty.SlavePath() + "?baud=57600");
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  port.reset();
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "the system's speed is back";

  EXPECT_EQ(OpenSerialPort(pty.SlavePath() + "?baud=12345", &error), nullptr);
  EXPECT_EQ(error.kind, OpenError::Kind::Other);
  EXPECT_EQ(error.device, pty.SlavePath() + "?baud=12345");
  EXPECT_EQ(error.backend, Backend::Device);
  EXPECT_EQ(error.cause.what, serial::OpenCause::What::SpeedRefused);
}

}  // namespace
}  // namespace ports
