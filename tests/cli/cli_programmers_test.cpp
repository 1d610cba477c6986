// eep25-cli on the programmers that are not serial ports, in-process: the
// real program's run with --port ch341a: and --port spidev:PATH, opened by
// ports::OpenBus as the program does, with only the libraries replaced by
// fakes at their boundaries (a model of the CH341A's command stream, a
// fake spidev) and the simulator's chip behind them. The whole family is
// written, checked, read back and compared; a refused open and a
// programmer unplugged mid-read end in their messages and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "chips/chip_table.h"
#include "image/hex_file.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "sim/chip_models.h"
#include "tests/cli/cli_fixture.h"
#include "tests/spidev/fake_spidev.h"
#include "tests/usb/fake_ch341a.h"

namespace {

using namespace cli_fixture;

class CliProgrammers : public CliFixture {
 protected:
  CliProgrammers() : CliFixture("eep25-cli-programmers-") {
    spidev_.devices["/dev/spidev0.0"] = &spidevModel_;
    access_.openBus = [this](const std::string& path, serial::OpenError* why) {
      return ports::OpenBus(path, clock_, why, {}, ports::ProgrammerLibraries{&usb_, &spidev_, {}, {}});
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
};

TEST_F(CliProgrammers, EveryChipIsWrittenReadBackAndComparedThroughEachProgrammer) {
  struct Programmer {
    const char* port;
    sim::Eeprom* chip;
  };
  const Programmer programmers[] = {{"ch341a:", &ch341a_.chip}, {"spidev:/dev/spidev0.0?spi=2000000", &spidevModel_.chip}};
  unsigned seed = 23;
  for (const Programmer& p : programmers) {
    for (const ChipType& type : ChipTypes()) {
      const std::string name(type.name);
      SCOPED_TRACE(std::string(p.port) + " " + name);
      p.chip->SetModel(*sim::FindChipModel(name));
      const Bytes image = RandomImage(static_cast<std::size_t>(type.size), seed++);
      const std::string in = HexFile(name + ".hex", image);

      ASSERT_EQ(Run({"--port", p.port, "--chip", name, "write", in}), cli::kExitOk) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), messages::kDataMatched)) << err_.str();
      const auto held = p.chip->Bytes();
      EXPECT_EQ(Bytes(held.begin(), held.end()), image);

      const fs::path out = dir_ / (name + "-back.hex");
      ASSERT_EQ(Run({"--port", p.port, "--chip", name, "read", out.string()}), cli::kExitOk) << err_.str();
      Bytes back(image.size(), 0xFF);
      ASSERT_EQ(LoadHexFile(out, back.data(), static_cast<int>(back.size())), 1);
      EXPECT_EQ(back, image);

      EXPECT_EQ(Run({"--port", p.port, "--chip", name, "compare", in}), cli::kExitOk) << err_.str();
    }
  }
  EXPECT_TRUE(ch341a_.errors.empty()) << ch341a_.errors.front();
  EXPECT_FALSE(ch341a_.claimed);  // every run let go of the programmer
  EXPECT_FALSE(spidevModel_.open);
}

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
