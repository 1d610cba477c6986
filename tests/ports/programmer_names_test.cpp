// The names of the programmers that are not serial ports ("ch341a:",
// "spidev:"), their one option (?spi=HZ), and ports::OpenBus opening them
// through fakes at their libraries' boundaries, also behind EEP25_COMn as
// the window asks for its ports; any other name still opens as the DTR
// bridge on its port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/dtr_bridge.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "spidev/spidev_bus.h"
#include "tests/spidev/fake_spidev.h"
#include "tests/support/scoped_env.h"
#include "tests/usb/fake_ch341a.h"

namespace {

using ports::Backend;
using ports::NameProblem;

TEST(ProgrammerNames, SelectTheirBackendAndTakeOnlyTheSpiClock) {
  struct Case {
    const char* name;
    Backend backend;
    NameProblem problem;
  };
  const Case cases[] = {
      {"ch341a", Backend::Ch341a, NameProblem::None},
      {"ch341a:", Backend::Ch341a, NameProblem::None},
      {"ch341a:1-4", Backend::Ch341a, NameProblem::None},
      {"ch341a:?spi=2000000", Backend::Ch341a, NameProblem::None},
      {"ch341a:3-17?spi=1400000", Backend::Ch341a, NameProblem::None},
      {"ch341a:first", Backend::Ch341a, NameProblem::BadProgrammer},
      {"ch341a:1-200", Backend::Ch341a, NameProblem::BadProgrammer},
      {"ch341a:?baud=9600", Backend::Ch341a, NameProblem::OptionNotSupported},
      {"ch341a:?latency=1", Backend::Ch341a, NameProblem::OptionNotSupported},
      {"ch341a:?spi=0", Backend::Ch341a, NameProblem::BadOptions},
      {"ch341a:?spi=1&spi=2", Backend::Ch341a, NameProblem::BadOptions},
      {"spidev:/dev/spidev0.0", Backend::Spidev, NameProblem::None},
      {"spidev:/dev/spidev0.1?spi=500000", Backend::Spidev, NameProblem::None},
      {"spidev:", Backend::Spidev, NameProblem::BadProgrammer},
      {"spidev:/dev/spidev0.0?baud=9600", Backend::Spidev, NameProblem::OptionNotSupported},
      {"/dev/ttyUSB0?spi=1000000", Backend::Device, NameProblem::OptionNotSupported},
      {"sim?spi=1000000", Backend::Simulator, NameProblem::OptionNotSupported},
      {"rfc2217://pi:2217?spi=1000000", Backend::Rfc2217, NameProblem::OptionNotSupported},
      {"ch341", Backend::Device, NameProblem::None},  // a path like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ports::BackendOf(ports::SplitPortOptions(c.name).name), c.backend);
    EXPECT_EQ(ports::CheckPortName(c.name), c.problem);
  }
  EXPECT_EQ(ports::SplitPortOptions("spidev:/dev/spidev0.0?spi=500000").options.spiHz, 500'000u);
}

class OpenBusTest : public ::testing::Test {
 protected:
  OpenBusTest() { spidev_.devices["/dev/spidev0.0"] = &spidevModel_; }
  ~OpenBusTest() override { sim::ResetSimulators(); }

  std::unique_ptr<SpiBus> Open(const std::string& path) {
    return ports::OpenBus(path, clock_, &why_, {}, ports::ProgrammerLibraries{&usb_, &spidev_, {}, {}});
  }

  serial::FakeClock clock_;
  usb_fake::Ch341aModel ch341a_{clock_};
  usb_fake::FakeUsbLibrary usb_{&ch341a_};
  spidev_fake::SpidevModel spidevModel_{clock_};
  spidev_fake::FakeSpidevSystem spidev_;
  serial::OpenError why_;
};

TEST_F(OpenBusTest, ACH341AOrSpidevNameOpensThatProgrammer) {
  auto ch341a = Open("ch341a:1-4?spi=2000000");
  ASSERT_NE(ch341a, nullptr);
  EXPECT_TRUE(ch341a_.claimed);
  std::uint8_t rdsr[] = {0x05, 0xFF};
  EXPECT_EQ(ch341a->Transfer(rdsr, 2), LinkResult::Ok);
  EXPECT_EQ(why_.kind, serial::OpenError::Kind::None);

  auto spi = Open("spidev:/dev/spidev0.0?spi=500000");
  ASSERT_NE(spi, nullptr);
  EXPECT_EQ(spidevModel_.hz, 500'000u);
  EXPECT_EQ(spi->Transfer(rdsr, 2), LinkResult::Ok);
  EXPECT_EQ(spidevModel_.transfers, 1);
}

TEST_F(OpenBusTest, TheWindowsComPortMappedToAProgrammerReachesIt) {
  {
    const support::ScopedEnv com3("EEP25_COM3", "ch341a:");
    auto ch341a = Open(ports::ComPortPath(3));
    ASSERT_NE(ch341a, nullptr);
    EXPECT_TRUE(ch341a_.claimed);
    EXPECT_EQ(why_.device, "ch341a:");
  }
  {
    const support::ScopedEnv com3("EEP25_COM3", "spidev:/dev/spidev0.0");
    auto spi = Open(ports::ComPortPath(3));
    ASSERT_NE(spi, nullptr);
    EXPECT_TRUE(spidevModel_.open);
    EXPECT_EQ(spidevModel_.hz, spidev::kSpidevDefaultHz);
  }
}

TEST_F(OpenBusTest, RefusalsSayWhichProgrammerAndWhy) {
  using Kind = serial::OpenError::Kind;
  struct Case {
    const char* name;
    serial::Backend backend;
    Kind kind;
    serial::OpenCause::What cause;
  };
  const Case cases[] = {
      {"ch341a:2-9", serial::Backend::Ch341a, Kind::NotFound, serial::OpenCause::What::None},
      {"ch341a:?spi=100000", serial::Backend::Ch341a, Kind::BadName, serial::OpenCause::What::SpiClockRefused},
      {"ch341a:one", serial::Backend::Ch341a, Kind::BadName, serial::OpenCause::What::ProgrammerName},
      {"ch341a:?baud=9600", serial::Backend::Ch341a, Kind::BadName, serial::OpenCause::What::OptionNotSupported},
      {"spidev:/dev/spidev9.9", serial::Backend::Spidev, Kind::NotFound, serial::OpenCause::What::None},
      {"spidev:", serial::Backend::Spidev, Kind::BadName, serial::OpenCause::What::ProgrammerName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.name), nullptr);
    EXPECT_EQ(why_.device, c.name);
    EXPECT_EQ(why_.backend, c.backend);
    EXPECT_EQ(why_.kind, c.kind);
    EXPECT_EQ(why_.cause.what, c.cause);
  }
  EXPECT_FALSE(ch341a_.claimed);
  EXPECT_EQ(usb_.opens, 0);  // refused names never reach the library
}

TEST_F(OpenBusTest, AProgrammersNameIsNoSerialPortAndAnyOtherNameIsTheBridge) {
  serial::OpenError why;
  EXPECT_EQ(ports::OpenSerialPort("ch341a:", &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);

  auto bus = Open("sim");
  ASSERT_NE(bus, nullptr);
  EXPECT_NE(dynamic_cast<DtrBridge*>(bus.get()), nullptr);
  EXPECT_EQ(why_.backend, serial::Backend::Simulator);
  std::uint8_t rdsr[] = {0x05, 0xFF};
  EXPECT_EQ(bus->Transfer(rdsr, 2), LinkResult::Ok);
}

// The table's description of an open bus: its backend, and the words the
// production log keeps for it for ever.
TEST_F(OpenBusTest, AnOpenBusIsDescribedByItsRow) {
  struct Case {
    const char* name;
    serial::Backend backend;
    const char* logName;
  };
  const Case cases[] = {
      {"CH341A:1-4", serial::Backend::Ch341a, "CH341A"},
      {"spidev:/dev/spidev0.0", serial::Backend::Spidev, "spidev"},
      {"sim", serial::Backend::Device, "DTR bridge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bus = Open(c.name);
    ASSERT_NE(bus, nullptr);
    const ports::BusDescription description = ports::DescribeBus(*bus);
    EXPECT_EQ(description.backend, c.backend);
    EXPECT_EQ(ports::LogName(description), c.logName);
  }
}

}  // namespace
