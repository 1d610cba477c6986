// eep25-cli on a serprog programmer (--port serprog:...), in-process, with
// the programmer written in the test behind the port and everything on the
// fake clock: the causes of a failed open as the user reads them, and the
// window's road (a COM port mapped by EEP25_COMn to a serprog name) through
// ports::OpenBus. The whole family through it is a row of
// tests/cli/cli_programmers_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "chips/chip_table.h"
#include "device/chip_ops.h"
#include "image/hex_file.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serprog/serprog_bus.h"
#include "sim/chip_models.h"
#include "tests/cli/cli_fixture.h"
#include "tests/serprog/fake_programmer.h"

namespace {

using namespace cli_fixture;
using serprog::testing::FakeConfig;
using serprog::testing::FakeProgrammer;
using serprog::testing::FakeProgrammerPort;

class CliSerprog : public CliFixture {
 protected:
  CliSerprog() : CliFixture("eep25-cli-serprog-") {
    // serprog:fake is the programmer of the test; every other name is
    // opened as the programs open it.
    access_.open = [this](const std::string& device, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
      if (device == "fake") return std::make_unique<FakeProgrammerPort>(device_, clock_);
      return ports::OpenSerialPort(device, why);
    };
  }

  int Run(std::vector<std::string> args) { return RunWith(args); }

  std::string HexFile(const std::string& name, const Bytes& image) {
    const fs::path file = dir_ / name;
    EXPECT_EQ(SaveHexFile(file, image.data(), static_cast<int>(image.size())), 1);
    return file.string();
  }

  FakeProgrammer device_{clock_};
};

TEST_F(CliSerprog, TheSpiClockOfTheNameIsSetAtOpen) {
  device_.Config().fastestSpiHz = 8000000;
  ASSERT_EQ(Run({"--port", "serprog:fake?spi=250000", "--chip", "25x640", "dump"}), cli::kExitOk) << err_.str();
  EXPECT_EQ(device_.SpiHz(), 250000u);
}

TEST_F(CliSerprog, AFailedOpenSaysWhyInJapanese) {
  struct Case {
    const char* what;
    FakeConfig config;
    std::string port;
    std::string cause;  // a part of what the user reads
  };
  const auto with = [](auto change) {
    FakeConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"a programmer that never answers", with([](FakeConfig& c) { c.silent = true; }), "serprog:fake",
       "原因: ライターから 2.5 秒以内に応答がありません"},
      {"the DTR bridge's byte pump", with([](FakeConfig& c) { c.echo = true; }), "serprog:fake",
       "serprog 対応ライターの応答ではありません"},
      {"another protocol version", with([](FakeConfig& c) { c.version = 3; }), "serprog:fake",
       "serprog プロトコルのバージョンが 3 です"},
      {"no O_SPIOP", with([](FakeConfig& c) { c.offerSpiOp = false; }), "serprog:fake",
       "SPI バスに対応していません"},
      {"a clock it cannot set", with([](FakeConfig& c) { c.offerSpiFreq = false; }), "serprog:fake?spi=1000000",
       "SPI クロックの設定（?spi=1000000）に対応していない"},
      {"no such device", FakeConfig{}, "serprog:/dev/none", "デバイスが見つかりません"},
      {"a bad clock", FakeConfig{}, "serprog:fake?spi=fast", "spi には SPI クロックの周波数（Hz）を"},
      {"a clock for a bridge", FakeConfig{}, "sim?spi=1000000", "serprog 対応ライター（serprog:DEVICE"},
      {"a line speed over TCP", FakeConfig{}, "serprog://127.0.0.1:1?baud=115200", "通信速度（ボーレート、?baud=）は指定できません"},
      {"a TCP name without a port", FakeConfig{}, "serprog://localhost", "serprog:// の後にはホストとポート番号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.Config() = c.config;
    EXPECT_EQ(Run({"--port", c.port, "dump"}), cli::kExitPortFailed);
    EXPECT_TRUE(Contains(err_.str(), messages::kPortOpenFailed)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.cause)) << err_.str();
    // A failed handshake carries a code no system gives: never the system's
    // words for it. A missing device has its system's reason.
    EXPECT_EQ(Contains(err_.str(), "OS のエラー"), c.port == "serprog:/dev/none") << err_.str();
  }
}

// A signal while the handshake waits on a programmer that does not answer
// ends the open within a tenth of a second, and the run tells only that it
// was interrupted.
TEST_F(CliSerprog, ASignalDuringTheOpenEndsItAtOnceAndIsAllThatIsTold) {
  struct Case {
    const char* what;
    int signal;
    int status;
  };
  const Case cases[] = {{"SIGINT", 2, cli::kExitInterrupted}, {"SIGTERM", 15, 143}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.Config().silent = true;
    const serial::Clock::Duration start = clock_.Now();
    const serial::Clock::Duration at = start + std::chrono::milliseconds(400);
    const cli::StopRequest stop = [&] { return clock_.Now() >= at ? c.signal : 0; };
    EXPECT_EQ(RunWith({"--port", "serprog:fake", "dump"}, false, nullptr, stop), c.status);
    EXPECT_LE(clock_.Now(), at + std::chrono::milliseconds(100));
    EXPECT_EQ(err_.str(), "eep25-cli: " + messages::DescribeInterrupted(c.signal) + "\n");
  }
}

TEST_F(CliSerprog, AProgrammerThatStopsAnsweringIsACommunicationFailure) {
  device_.Chip().SetModel(*sim::FindChipModel("25x640"));
  device_.Config().nakCommand = serprog::kCmdSpiOp;
  EXPECT_EQ(Run({"--port", "serprog:fake", "--chip", "25x640", "dump"}), cli::kExitLinkFailed);
  EXPECT_TRUE(Contains(err_.str(), messages::kCommunicationFailed)) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "ライターがコマンドを拒みました（NAK）")) << err_.str();
}

TEST_F(CliSerprog, TheWindowsComPortMappedToASerprogNameOpensTheProgrammer) {
  ScopedEnv com3("EEP25_COM3", "serprog:fake?spi=1000000");
  serial::OpenError why;
  std::unique_ptr<SpiBus> bus = ports::OpenBus("\\\\.\\COM3", clock_, &why, access_.open);
  ASSERT_NE(bus, nullptr) << why.systemCode;
  auto* programmer = dynamic_cast<serprog::SerprogBus*>(bus.get());
  ASSERT_NE(programmer, nullptr);
  EXPECT_EQ(programmer->Info().name, "fake-serprog");
  EXPECT_EQ(programmer->Info().spiHz, 1000000u);
  EXPECT_TRUE(device_.PinsOn());
  bus.reset();
  EXPECT_FALSE(device_.PinsOn());
}

}  // namespace

namespace {

// --verbose: one line on standard error, after the port opened, says what
// is behind it; without it nothing of the kind is said.
TEST_F(CliSerprog, VerboseNamesTheBusAndTheProgrammer) {
  struct Case {
    const char* what;
    std::string port;
    std::string name;  // the programmer's answer to Q_PGMNAME
    bool verbose;
    std::string line;  // the first line on standard error
  };
  const Case cases[] = {
      {"a serprog programmer", "serprog:fake", "pico-serprog", true,
       "eep25-cli: ポート serprog:fake: serprog 対応ライター「pico-serprog」（インターフェースのバージョン 1、ストリームバッファ 255 バイト）"},
      {"one that gives no name", "serprog:fake", "", true,
       "eep25-cli: ポート serprog:fake: serprog 対応ライター（名前の応答なし）（インターフェースのバージョン 1、ストリームバッファ 255 バイト）"},
      {"the simulated bridge", "sim:25x640", "", true, "eep25-cli: ポート sim:25x640: SPI ブリッジ（チップセレクトは DTR）"},
      {"without --verbose", "serprog:fake", "pico-serprog", false, "eep25-cli: " + std::string(messages::kDataMatched)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_.Config().name = c.name;
    device_.Config().streamBuffer = 255;
    device_.Chip().SetModel(*sim::FindChipModel("25x640"));
    const std::string file = HexFile("blank.hex", Bytes(8192, 0xFF));
    std::vector<std::string> args{"--port", c.port, "--chip", "25x640", "compare", file};
    if (c.verbose) args.insert(args.begin(), "--verbose");
    ASSERT_EQ(Run(args), cli::kExitOk) << err_.str();
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), c.line) << err_.str();
    EXPECT_EQ(Contains(err_.str(), "ポート "), c.verbose) << err_.str();
  }
}

}  // namespace

namespace {

// --chip auto over a programmer that sends before it receives: the bytes
// the detection compares are those it brings back, so every chip of the
// family is found as over the DTR bridge; and a wider chip read as the
// 256-byte one is told.
TEST_F(CliSerprog, ChipAutoFindsEveryChipAndAWiderChipIsTold) {
  unsigned seed = 50;
  for (const ChipType& type : ChipTypes()) {
    const std::string name(type.name);
    SCOPED_TRACE(name);
    device_.Chip().SetModel(*sim::FindChipModel(name));
    const Bytes held = RandomImage(static_cast<std::size_t>(type.size), seed++);
    ASSERT_TRUE(device_.Chip().SetBytes(held));
    const fs::path out = dir_ / (name + ".bin");
    ASSERT_EQ(Run({"--port", "serprog:fake", "--chip", "auto", "read", out.string()}), cli::kExitOk) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "チップの応答から判別しました: " + name + "（")) << err_.str();
    EXPECT_EQ(FileBytes(out), held);
    ASSERT_EQ(Run({"--port", "serprog:fake", "dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(Contains(err_.str(), "警告: 256 バイトより大きなチップのようです。"), type.addressBytes > 1)
        << err_.str();
  }
}

}  // namespace
