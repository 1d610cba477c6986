// The window's one port against a recording fake of the serial-port layer:
// which path an index opens, that at most one port is open, and that a
// refused open leaves the window without one; and a CH341A behind a COMn.
#include "ui/window_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/chip_ops.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serprog/serprog_bus.h"
#include "tests/device/recording_port.h"
#include "tests/serprog/fake_programmer.h"
#include "tests/support/scoped_env.h"
#include "tests/usb/fake_ch341a.h"
#include "tests/usb/fake_ftdi.h"

namespace {

using ::testing::ElementsAre;
using Kind = fake::Call::Kind;
using Status = serial::ReadResult::Status;

class WindowPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPortOpener(fake::RecordingOpener(record_));
    SetLinkClock(clock_);
  }
  // The window's port is the program's one global: it is put back as the
  // program starts.
  void TearDown() override {
    ClosePort();
    SetPortOpener(nullptr);
    SetLinkClock(serial::SystemClock());
  }
  serial::FakeClock clock_;
  std::shared_ptr<fake::Record> record_ = std::make_shared<fake::Record>();
};

TEST_F(WindowPortTest, NegativeIndexIsRefusedWithoutAnyCall) {
  for (int index : {-1, -2, INT_MIN}) {
    SCOPED_TRACE(index);
    serial::OpenError why{serial::OpenError::Kind::Other, "x", 1, "y"};
    EXPECT_FALSE(OpenPort(index, &why));
    EXPECT_EQ(PortHandle, nullptr);
    EXPECT_EQ(why.kind, serial::OpenError::Kind::None);
  }
  EXPECT_TRUE(record_->opened.empty());
  EXPECT_TRUE(record_->calls.empty());
}

TEST_F(WindowPortTest, IndexNamesThePathOfComIndexPlusOne) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "\\\\.\\COM1"}, {2, "\\\\.\\COM3"}, {8, "\\\\.\\COM9"}, {9, "\\\\.\\COM10"}, {99, "\\\\.\\COM100"},
      {INT_MAX, "\\\\.\\COM2147483648"}};
  for (const auto& [index, path] : cases) {
    SCOPED_TRACE(index);
    record_->opened.clear();
    ASSERT_TRUE(OpenPort(index));
    EXPECT_NE(PortHandle, nullptr);
    ClosePort();
    EXPECT_THAT(record_->opened, ElementsAre(path));
  }
}

TEST_F(WindowPortTest, SecondOpenIsRefusedAndTheFirstPortKeepsWorking) {
  ASSERT_TRUE(OpenPort(2));
  SpiBus* first = PortHandle.get();
  serial::OpenError why{serial::OpenError::Kind::Other, "x", 1, "y"};
  EXPECT_FALSE(OpenPort(2, &why));
  EXPECT_EQ(why.kind, serial::OpenError::Kind::None);
  EXPECT_FALSE(OpenPort(4));
  EXPECT_EQ(PortHandle.get(), first);
  EXPECT_EQ(record_->opened.size(), 1u);
  EXPECT_TRUE(record_->calls.empty()) << "the open port was touched";

  std::uint8_t frame[2] = {0x05, 0xFF};
  EXPECT_EQ(PortHandle->Transfer(frame, 2), LinkResult::Ok);
  ClosePort();
  EXPECT_EQ(PortHandle, nullptr);
  EXPECT_THAT(record_->Kinds(),
              ElementsAre(Kind::Discard, Kind::Dtr, Kind::Write, Kind::Read, Kind::Dtr, Kind::Pending, Kind::Close));
  for (const fake::Call& c : record_->calls) EXPECT_EQ(c.port, 1);
}

TEST_F(WindowPortTest, RefusedPathLeavesTheLinkClosedAndALaterOpenTriesAgain) {
  record_->refuse = true;
  serial::OpenError why;
  EXPECT_FALSE(OpenPort(2, &why));
  EXPECT_EQ(PortHandle, nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::NotFound);
  EXPECT_EQ(why.device, "/dev/ttyS2");
  EXPECT_FALSE(OpenPort(2));
  EXPECT_EQ(PortHandle, nullptr);

  record_->refuse = false;
  EXPECT_TRUE(OpenPort(2, &why));
  EXPECT_NE(PortHandle, nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::None);
  EXPECT_EQ(record_->opened.size(), 3u);
}

TEST_F(WindowPortTest, ClosePortClosesOnceAndLeavesTheLinkClosed) {
  ASSERT_TRUE(OpenPort(0));
  ClosePort();
  ClosePort();
  EXPECT_EQ(PortHandle, nullptr);
  EXPECT_THAT(record_->Kinds(), ElementsAre(Kind::Close));
}

TEST_F(WindowPortTest, EachOpenStartsWithoutTheLastFailureAndOnTheClockHandedIn) {
  ASSERT_TRUE(OpenPort(0));
  EXPECT_EQ(&PortHandle->Clock(), &clock_);
  record_->readStatus = Status::Timeout;
  record_->readGot = 0;
  std::uint8_t frame[1] = {0x06};
  EXPECT_EQ(PortHandle->Transfer(frame, 1), LinkResult::NoReply);
  EXPECT_EQ(PortHandle->LastFailure().result, LinkResult::NoReply);
  ClosePort();
  ASSERT_TRUE(OpenPort(0));
  EXPECT_EQ(PortHandle->LastFailure().result, LinkResult::Ok);
}

// The window reaches a programmer that is not a serial port as it reaches
// any port: COMn mapped by EEP25_COMn, the bus opened by ports::OpenBus
// (here with the CH341A's library replaced by a model of the programmer),
// and the window's read on it.
TEST(WindowPortProgrammer, ComMappedToACh341aOpensItAndTheWindowReadsTheChip) {
  serial::FakeClock clock;
  usb_fake::Ch341aModel model(clock);
  usb_fake::FakeUsbLibrary library(&model);
  std::vector<std::uint8_t> contents(256);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 5 + 1);
  ASSERT_TRUE(model.chip.SetBytes(contents));
  SetBusOpener([&](const std::string& path, serial::OpenError* why) {
    return ports::OpenBus(path, clock, why, {}, ports::ProgrammerLibraries{&library, nullptr, {}, {}});
  });
  const support::ScopedEnv com3("EEP25_COM3", "ch341a:");
  serial::OpenError why;
  ASSERT_TRUE(OpenPort(2, &why)) << why.device;
  EXPECT_TRUE(model.claimed);
  std::array<std::uint8_t, ChipSize> image{};
  EXPECT_EQ(ReadChip(*PortHandle, image), LinkResult::Ok);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));
  ClosePort();
  SetBusOpener(nullptr);
  EXPECT_FALSE(model.claimed);
}

}  // namespace

namespace {

// EEP25_COM3 mapped to a serprog name: the window's port is a serprog
// programmer, opened on the window's clock, its pins released at close.
TEST(WindowPortSerprog, AComPortMappedToASerprogNameOpensTheProgrammer) {
  serial::FakeClock clock;
  serprog::testing::FakeProgrammer device(clock);
  SetLinkClock(clock);
  SetPortOpener([&](const std::string& path, serial::OpenError*) -> std::unique_ptr<serial::Port> {
    if (path != "fake") return nullptr;
    return std::make_unique<serprog::testing::FakeProgrammerPort>(device, clock);
  });
#ifdef _WIN32
  _putenv_s("EEP25_COM3", "serprog:fake");
#else
  setenv("EEP25_COM3", "serprog:fake", 1);
#endif
  serial::OpenError why;
  const bool opened = OpenPort(2, &why);
#ifdef _WIN32
  _putenv_s("EEP25_COM3", "");
#else
  unsetenv("EEP25_COM3");
#endif
  ASSERT_TRUE(opened) << static_cast<int>(why.kind);
  EXPECT_NE(dynamic_cast<serprog::SerprogBus*>(PortHandle.get()), nullptr);
  EXPECT_EQ(&PortHandle->Clock(), &clock);
  EXPECT_TRUE(device.PinsOn());
  std::uint8_t rdsr[] = {0x05, 0xFF};
  EXPECT_EQ(PortHandle->Transfer(rdsr, 2), LinkResult::Ok);
  ClosePort();
  EXPECT_FALSE(device.PinsOn());
  SetPortOpener(nullptr);
  SetLinkClock(serial::SystemClock());
}

// The same for an FT232H: COM3 mapped to "ftdi:?spi=6000000", libftdi
// replaced by the fake chip, and the window's write and read on it.
TEST(WindowPortProgrammer, ComMappedToAnFt232hOpensItAndTheWindowWritesAndReadsTheChip) {
  serial::FakeClock clock;
  sim::Eeprom chip(clock);
  usb::ftdi::FakeFtdi board(chip, clock);
  ports::ProgrammerLibraries libraries{nullptr, nullptr};
  libraries.ftdi = [&board] { return board.NewContext(); };
  SetBusOpener([&](const std::string& path, serial::OpenError* why) {
    return ports::OpenBus(path, clock, why, {}, libraries);
  });
  const support::ScopedEnv com3("EEP25_COM3", "ftdi:?spi=6000000");
  serial::OpenError why;
  ASSERT_TRUE(OpenPort(2, &why)) << why.device;
  EXPECT_TRUE(board.open);
  EXPECT_EQ(board.SckHz(), 6'000'000u);
  std::array<std::uint8_t, ChipSize> image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 1);
  EXPECT_EQ(WriteChip(*PortHandle, image), LinkResult::Ok);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.Bytes().begin()));
  std::array<std::uint8_t, ChipSize> read{};
  EXPECT_EQ(ReadChip(*PortHandle, read), LinkResult::Ok);
  EXPECT_EQ(read, image);
  ClosePort();
  SetBusOpener(nullptr);
  EXPECT_FALSE(board.open);
}

}  // namespace
