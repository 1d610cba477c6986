// eep25-cli on an FTDI board: RunCli opening "ftdi:" names through
// ports::OpenBus, with the fake FT232H (fake_ftdi.h) in place of libftdi and
// the simulated chip on its pins: the names and options as the command line
// and EEP25_COMn give them, and what the user is told when the board is
// missing, refused or unplugged. The whole family through it is a row of
// tests/cli/cli_programmers_test.cpp.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "cli/cli.h"
#include "fake_ftdi.h"
#include "usb/ftdi_bus.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "sim/eeprom.h"
#include "tests/cli/cli_fixture.h"

namespace usb::ftdi {
namespace {

using cli_fixture::Bytes;
using cli_fixture::Contains;

class FtdiCliTest : public ::testing::Test {
 protected:
  FtdiCliTest() : dir_("eep25-ftdi-cli-") {
    access_.clock = &clock_;
    access_.openBus = [this](const std::string& path, serial::OpenError* why) {
      ports::ProgrammerLibraries libraries;
      libraries.usb = nullptr;
      libraries.spidev = nullptr;
      libraries.ftdi = [this] { return device_.NewContext(); };
      return ports::OpenBus(path, clock_, why, {}, libraries);
    };
  }

  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return cli::RunCli(args, out_, err_, false, nullptr, {}, false, access_);
  }

  serial::FakeClock clock_;
  sim::Eeprom chip_{clock_};
  FakeFtdi device_{chip_, clock_};
  cli::PortAccess access_;
  cli_fixture::TempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(FtdiCliTest, TheWindowsPortNameReachesItThroughEep25Comn) {
  cli_fixture::ScopedEnv mapping("EEP25_COM3", "ftdi:0403:6010:0?interface=B&spi=30000000");
  device_.product = kFt2232hProductId;
  device_.interfaces = 2;
  ASSERT_EQ(Run({"--port", "COM3", "dump"}), cli::kExitOk) << err_.str();
  EXPECT_EQ(device_.interfaceSet, Interface::B);
  EXPECT_EQ(device_.SckHz(), 30'000'000u);
  EXPECT_TRUE(Contains(out_.str(), "FF FF FF FF"));
}

TEST_F(FtdiCliTest, WhatTheUserIsToldWhenTheBoardCannotBeUsed) {
  struct Case {
    const char* what;
    std::string port;
    void (*arrange)(FakeFtdi&);
    int status;
    std::string fixedText;
    std::string cause;
  };
  const auto nothing = [](FakeFtdi&) {};
  const Case cases[] = {
      {"nothing plugged in", "ftdi:", [](FakeFtdi& d) { d.devices = 0; }, cli::kExitPortFailed,
       messages::kPortOpenFailed, "原因: FT232H（USB ID 0403:6014）が見つかりません。"},
      {"no udev rule", "ftdi:", [](FakeFtdi& d) { d.openResult = kCannotOpen; }, cli::kExitPortFailed,
       messages::kPortOpenFailed, "を開く権限がありません。"},
      {"ftdi_sio kept", "ftdi:", [](FakeFtdi& d) { d.openResult = kNoPermission; }, cli::kExitPortFailed,
       messages::kPortOpenFailed, "カーネルのドライバー ftdi_sio が"},
      {"claimed by another program", "ftdi:", [](FakeFtdi& d) { d.openResult = kCannotClaim; },
       cli::kExitPortFailed, messages::kPortOpenFailed, "は他のプログラム（flashrom、OpenOCD など）が使用中です。"},
      {"interface B of an FT232H", "ftdi:?interface=B", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "FT232H にはインターフェース A しかありません（?interface=B を指定しました）。"},
      {"a speed out of reach", "ftdi:?spi=40000000", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "SPI クロックは 92 Hz から 30000000 Hz（30 MHz）までです（?spi=40000000 を指定しました）"},
      {"a selector of nothing", "ftdi:6014-1", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "ftdi: の後には何も書かないか"},
      {"no board of that serial number", "ftdi:FT9NONE", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "シリアル番号 FT9NONE のボードが見つかりません"},
      {"a line speed", "ftdi:?baud=9600", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "指定できるのは SPI クロック（?spi=HZ）とインターフェース（?interface=A|B）だけです。"},
      {"an interface of nothing", "ftdi:?interface=C", nothing, cli::kExitPortFailed, messages::kPortOpenFailed,
       "interface には FT2232H のインターフェース A か B を指定してください"},
      {"a reply cut short", "ftdi:",
       [](FakeFtdi& d) {
         d.repliesBeforeDrop = 1;  // the probe's, while opening
         d.dropReplyBytes = 1;
       },
       cli::kExitLinkFailed, "", "ライターの応答が途中で途切れました"},
      {"unplugged during the first read", "ftdi:",
       [](FakeFtdi& d) {
         d.unplugAfterWrites = 4;  // the open's two, the probe's first two
         d.midTransfer = true;
       },
       cli::kExitLinkFailed, "", "ライターが転送の途中で外れました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtdi fresh{chip_, clock_};
    c.arrange(fresh);
    access_.openBus = [&](const std::string& path, serial::OpenError* why) {
      ports::ProgrammerLibraries libraries;
      libraries.usb = nullptr;
      libraries.spidev = nullptr;
      libraries.ftdi = [&fresh] { return fresh.NewContext(); };
      return ports::OpenBus(path, clock_, why, {}, libraries);
    };
    EXPECT_EQ(Run({"--port", c.port, "dump"}), c.status);
    if (!c.fixedText.empty()) {
      EXPECT_TRUE(Contains(err_.str(), c.fixedText)) << err_.str();
    }
    EXPECT_TRUE(Contains(err_.str(), c.cause)) << err_.str();
    EXPECT_FALSE(Contains(err_.str(), "速度が SPI ブリッジ")) << err_.str();  // no serial line to blame
    EXPECT_FALSE(fresh.open);
  }
}

TEST_F(FtdiCliTest, ABadFtdiNameIsRefusedBeforeAnythingIsOpened) {
  EXPECT_EQ(Run({"--port", "ftdi:0403:6014:01", "dump"}), cli::kExitPortFailed);
  EXPECT_TRUE(device_.writes.empty());
  EXPECT_FALSE(device_.open);
}

}  // namespace
}  // namespace usb::ftdi
