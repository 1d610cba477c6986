// eep25-cli on every kind of programmer, in-process: the real program's
// runs, their buses opened by ports::OpenBus as the program opens them, with
// only what lies beyond eep25 replaced: the DTR bridge is the simulator's,
// the serprog programmer the tests' own (tests/serprog/fake_programmer.h),
// the CH341A and the FTDI board models at their libraries' boundaries and
// spidev a fake of the kernel's device, each with the simulator's chip on
// its pins and everything on the fake clock. The whole family is written,
// read back, compared and dumped through each, from one table of
// programmers; for the programmers that are not serial ports, a refused
// open and a programmer unplugged mid-read end in their messages and exit
// statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "chips/chip_table.h"
#include "image/hex_file.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "tests/cli/cli_fixture.h"
#include "tests/serprog/fake_programmer.h"
#include "tests/spidev/fake_spidev.h"
#include "tests/usb/fake_ch341a.h"
#include "tests/usb/fake_ftdi.h"

namespace {

using namespace cli_fixture;

class CliProgrammers : public CliFixture {
 protected:
  CliProgrammers() : CliFixture("eep25-cli-programmers-") {
    spidev_.devices["/dev/spidev0.0"] = &spidevModel_;
    access_.openBus = [this](const std::string& path, serial::OpenError* why) {
      // serprog:fake is the programmer of the test; every other serial
      // port is opened as the program opens it.
      const auto opener = [this](const std::string& device, serial::OpenError* openWhy) -> std::unique_ptr<serial::Port> {
        if (device == "fake") return std::make_unique<serprog::testing::FakeProgrammerPort>(serprog_, clock_);
        return ports::OpenSerialPort(device, openWhy);
      };
      return ports::OpenBus(path, clock_, why, opener,
                            ports::ProgrammerLibraries{&usb_, &spidev_, [this] { return ftdi_.NewContext(); }, {}});
    };
  }

  int Run(const std::vector<std::string>& args) { return RunWith(args); }

  std::string HexFile(const std::string& name, const Bytes& image) {
    const fs::path file = dir_ / name;
    EXPECT_EQ(SaveHexFile(file, image.data(), static_cast<int>(image.size())), 1);
    return file.string();
  }

  usb_fake::Ch341aModel ch341a_{clock_};
  usb_fake::FakeUsbLibrary usb_{&ch341a_};
  spidev_fake::SpidevModel spidevModel_{clock_};
  spidev_fake::FakeSpidevSystem spidev_;
  sim::Eeprom ftdiChip_{clock_};
  usb::ftdi::FakeFtdi ftdi_{ftdiChip_, clock_};
  serprog::testing::FakeProgrammer serprog_{clock_};
};

// The programmers of the table.
enum class Kind { DtrBridge, SerprogBuffer255, SerprogBuffer1, Ch341a, Ftdi, Spidev };

std::string NameOf(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::DtrBridge: return "DtrBridgeOnTheSimulator";
    case Kind::SerprogBuffer255: return "SerprogWithAStreamBufferOf255AndTheFirmwaresPoll";
    case Kind::SerprogBuffer1: return "SerprogWithAStreamBufferOf1Byte";
    case Kind::Ch341a: return "Ch341aOnItsFakeLibusb";
    case Kind::Ftdi: return "Ft232hOnItsFakeLibftdi";
    case Kind::Spidev: return "SpidevOnItsFakeDevice";
  }
  return "Unknown";
}

class CliEveryProgrammer : public CliProgrammers, public ::testing::WithParamInterface<Kind> {
 protected:
  // One row of the table: the chip `model` put behind the programmer, and
  // the port names a run gives for it.
  struct Programmer {
    std::function<sim::Eeprom&(const std::string& model)> plug;
    // The port of the n-th run on the chip (write, read, compare, dump), so
    // that a programmer with several forms of its name is opened by each.
    std::function<std::string(const std::string& model, int run)> port;
    // What must hold once a run has ended: the programmer let go of.
    std::function<void()> released = [] {};
  };

  Programmer Row(Kind kind) {
    switch (kind) {
      case Kind::DtrBridge:
        return {[this](const std::string& model) -> sim::Eeprom& {
                  // In memory: a file would be replaced after each of up to
                  // 4096 write cycles.
                  sim::Bridge* bridge = sim::BridgeNamed("sim:" + model);
                  bridge->SetClock(clock_);
                  return bridge->Chip();
                },
                [](const std::string& model, int) { return "sim:" + model; }};
      case Kind::SerprogBuffer255:
      case Kind::SerprogBuffer1:
        serprog_.Config().streamBuffer = kind == Kind::SerprogBuffer255 ? 255 : 1;
        serprog_.Config().offerPollWip = kind == Kind::SerprogBuffer255;
        return {[this](const std::string& model) -> sim::Eeprom& {
                  serprog_.Chip().SetModel(*sim::FindChipModel(model));
                  return serprog_.Chip();
                },
                [](const std::string&, int) { return std::string("serprog:fake"); },
                [this] { EXPECT_FALSE(serprog_.PinsOn()) << "the pins let go"; }};
      case Kind::Ch341a:
        return {[this](const std::string& model) -> sim::Eeprom& {
                  ch341a_.chip.SetModel(*sim::FindChipModel(model));
                  return ch341a_.chip;
                },
                [](const std::string&, int) { return std::string("ch341a:"); },
                [this] {
                  EXPECT_FALSE(ch341a_.claimed);
                  EXPECT_TRUE(ch341a_.errors.empty()) << ch341a_.errors.front();
                }};
      case Kind::Ftdi:
        return {[this](const std::string& model) -> sim::Eeprom& {
                  ftdiChip_.SetModel(*sim::FindChipModel(model));
                  return ftdiChip_;
                },
                [](const std::string&, int run) {
                  const char* forms[] = {"ftdi:", "ftdi:0403:6014?spi=6000000", "ftdi", "ftdi:0403:6014"};
                  return std::string(forms[run % 4]);
                },
                [this] {
                  EXPECT_FALSE(ftdi_.open);
                  EXPECT_EQ(ftdi_.clockedDeselected, 0);
                }};
      case Kind::Spidev:
        return {[this](const std::string& model) -> sim::Eeprom& {
                  spidevModel_.chip.SetModel(*sim::FindChipModel(model));
                  return spidevModel_.chip;
                },
                [](const std::string&, int) { return std::string("spidev:/dev/spidev0.0?spi=2000000"); },
                [this] { EXPECT_FALSE(spidevModel_.open); }};
    }
    return {};
  }
};

TEST_P(CliEveryProgrammer, EveryChipIsWrittenReadBackComparedAndDumped) {
  const Programmer programmer = Row(GetParam());
  unsigned seed = 11;
  for (const ChipType& type : ChipTypes()) {
    const std::string name(type.name);
    SCOPED_TRACE(name);
    sim::Eeprom& chip = programmer.plug(name);
    const Bytes image = RandomImage(static_cast<std::size_t>(type.size), seed++);
    const std::string in = HexFile(name + ".hex", image);
    const std::string pages = std::to_string(type.size / type.page);

    ASSERT_EQ(Run({"--port", programmer.port(name, 0), "--chip", name, "write", in}), cli::kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), "eep25-cli: " + pages + " ページ中 " + pages + " ページを書き込みました。\neep25-cli: " +
                              messages::kDataMatched + "\n");
    programmer.released();
    // The chip holds the image byte for byte: every address reached the
    // chip as the chip understands it.
    EXPECT_EQ(Bytes(chip.Bytes().begin(), chip.Bytes().end()), image);

    const fs::path out = dir_ / (name + "-back.hex");
    ASSERT_EQ(Run({"--port", programmer.port(name, 1), "--chip=" + name, "read", out.string()}), cli::kExitOk)
        << err_.str();
    EXPECT_EQ(err_.str(), "");
    programmer.released();
    EXPECT_EQ(FileBytes(out), FileBytes(in)) << "read saves what the writer makes of the image";
    Bytes back(image.size(), 0xFF);
    ASSERT_EQ(LoadHexFile(out, back.data(), static_cast<int>(back.size())), 1);
    EXPECT_EQ(back, image);

    EXPECT_EQ(Run({"--port", programmer.port(name, 2), "--chip", name, "compare", in}), cli::kExitOk) << err_.str();
    programmer.released();

    ASSERT_EQ(Run({"--port", programmer.port(name, 3), "--chip", name, "dump"}), cli::kExitOk) << err_.str();
    programmer.released();
    const std::string listing = out_.str();
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), type.size / 16);
    char last[16];
    std::snprintf(last, sizeof last, type.size > 65536 ? "\n%05X: " : "\n%04X: ", type.size - 16);
    EXPECT_TRUE(Contains(listing, last)) << last;
  }
}

INSTANTIATE_TEST_SUITE_P(Programmers, CliEveryProgrammer,
                         ::testing::Values(Kind::DtrBridge, Kind::SerprogBuffer255, Kind::SerprogBuffer1,
                                           Kind::Ch341a, Kind::Ftdi, Kind::Spidev),
                         NameOf);

// --verbose names the programmer behind the port, not the DTR bridge.
TEST_F(CliProgrammers, VerboseNamesTheProgrammer) {
  const struct {
    const char* port;
    const char* said;
  } cases[] = {
      {"ch341a:", "eep25-cli: ポート ch341a:: CH341A ライター\n"},
      {"spidev:/dev/spidev0.0", "eep25-cli: ポート spidev:/dev/spidev0.0: Linux の spidev デバイス\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ASSERT_EQ(Run({"--verbose", "--port", c.port, "dump"}), cli::kExitOk) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.said)) << err_.str();
    EXPECT_FALSE(Contains(err_.str(), "DTR")) << err_.str();
  }
}

TEST_F(CliProgrammers, ARefusedOpenSaysWhyAndExitsWithThePortsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cause;
  };
  ch341a_.claimResult = usb::Status::Busy;
  const Case cases[] = {
      {"CH341A claimed by another program", {"--port", "ch341a:", "dump"}, "他のプログラム（flashrom など）が使用中"},
      {"CH341A at an address where none is", {"--port", "ch341a:3-9", "dump"}, "lsusb でバス番号とアドレスを確認して"},
      {"a clock the CH341A cannot go down to", {"--port", "ch341a:?spi=500000", "dump"}, "約 1.4 MHz に固定"},
      {"no spidev (SPI not turned on)", {"--port", "spidev:/dev/spidev0.1", "dump"}, "dtparam=spi=on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), cli::kExitPortFailed);
    EXPECT_TRUE(Contains(err_.str(), messages::kPortOpenFailed)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.cause)) << err_.str();
  }
}

TEST_F(CliProgrammers, AProgrammerUnpluggedDuringAReadEndsInALinkFailureAndNoFile) {
  ch341a_.unplugAfterPackets = 30;  // a few transactions into the read
  const fs::path out = dir_ / "never.hex";
  EXPECT_EQ(Run({"--port", "ch341a:", "--chip", "25x640", "read", out.string()}), cli::kExitLinkFailed);
  EXPECT_TRUE(Contains(err_.str(), messages::kCommunicationFailed)) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "ライターが転送の途中で外れました")) << err_.str();
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
