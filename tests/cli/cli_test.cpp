// eep25-cli run in-process: every command and every exit status against the
// simulated bridge and chip, on a fake clock.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/messages.h"
#include "ports/port_map.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/text_parts.h"

namespace {

using namespace cli_fixture;

class CliTest : public CliFileChipFixture {
 protected:
  CliTest() : CliFileChipFixture("eep25-cli-") {}

  void SetUp() override {
    CliFileChipFixture::SetUp();
    sim::InMemoryBridge().SetClock(clock_);
  }

  int Run(std::vector<std::string> args, bool terminal = false) { return RunWith(args, terminal); }

  std::string HexFile(const std::string& name, const Image& image) {
    const fs::path file = dir_ / name;
    EXPECT_EQ(SaveHexFile(file, image.data(), ImageSize), 1);
    return file.string();
  }

  // The WRITE selections in the simulator's log, as (address, data bytes).
  std::vector<std::pair<int, std::size_t>> WritesLogged() const {
    std::vector<std::pair<int, std::size_t>> writes;
    for (const sim::Selection& s : bridge_->Log())
      if (s.selected && s.in.size() >= 2 && s.in[0] == kWrite) writes.emplace_back(s.in[1], s.in.size() - 2);
    return writes;
  }
  int ReadsLogged() const {
    return static_cast<int>(std::count_if(bridge_->Log().begin(), bridge_->Log().end(), [](const sim::Selection& s) {
      return s.selected && !s.in.empty() && s.in[0] == kRead;
    }));
  }
};

TEST_F(CliTest, UsageErrorsExitTwoWithoutTouchingAPort) {
  int opens = 0;
  access_.open = [&opens](const std::string&, serial::OpenError*) -> std::unique_ptr<serial::Port> {
    ++opens;
    return nullptr;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {"nothing", {}, "コマンドを指定してください。"},
      {"unknown command", {"frob"}, "不明なコマンドです: frob"},
      {"read without file", {"read"}, "read にはファイル（.hex または .bin）を指定してください。"},
      {"write without file", {"--port", "sim", "write"}, "write にはファイル（.hex または .bin）を指定してください。"},
      {"compare without file", {"compare"}, "compare にはファイル（.hex または .bin）を指定してください。"},
      {"dump with a file", {"dump", "x.hex"}, "余分な引数があります: x.hex"},
      {"two files", {"read", "a.hex", "b.hex"}, "余分な引数があります: b.hex"},
      {"unknown option", {"--bogus", "dump"}, "不明なオプションです: --bogus"},
      {"port without value", {"dump", "--port"}, "--port にポートを指定してください。"},
      {"COM0", {"--port", "COM0", "dump"}, "ポートの指定が正しくありません: \"COM0\""},
      {"COM11", {"--port", "COM11", "dump"}, "ポートの指定が正しくありません: \"COM11\""},
      {"COM03", {"--port=COM03", "dump"}, "ポートの指定が正しくありません: \"COM03\""},
      {"a bare word", {"--port", "ttyUSB0", "dump"}, "ポートの指定が正しくありません: \"ttyUSB0\""},
      {"sim without path", {"--port", "sim:", "dump"}, "ポートの指定が正しくありません: \"sim:\""},
      {"empty port", {"--port", "", "dump"}, "ポートの指定が正しくありません: \"\""},
      {"a prefix one edit away",
       {"--port", "serprg:/dev/ttyACM0", "dump"},
       "ポートの指定が正しくありません: \"serprg:/dev/ttyACM0\"（COM1〜COM10、デバイスのパス、sim、sim:PATH、"
       "rfc2217://HOST:PORT、serprog:DEVICE、serprog://HOST:PORT、ch341a:、spidev:PATH、ftdi: のいずれか）\n"
       "serprog: の誤りではありませんか？\n"},
      {"no-verify on compare", {"--no-verify", "compare", "x.hex"}, "--no-verify は write、read、dump でのみ使えます。"},
      {"empty file name, compare", {"compare", ""}, "compare に指定したファイル名が空です。"},
      {"empty file name, read", {"--port", "sim", "read", ""}, "read に指定したファイル名が空です。"},
      {"empty file name, write", {"write", "--no-verify", ""}, "write に指定したファイル名が空です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), cli::kExitUsage);
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + c.problem)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "使い方: eep25-cli [--port P]")) << err_.str();
  }
  EXPECT_EQ(opens, 0);
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(Run({flag}), cli::kExitOk);
    for (const char* part : {"read FILE", "write FILE", "compare FILE", "dump", "--port P", "--no-verify",
                             "EEP25_COMn", "既定は COM3", "終了ステータス", "5  ファイルを読み書きできない"})
      EXPECT_TRUE(Contains(out_.str(), part)) << part;
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_EQ(Run({"--version"}), cli::kExitOk);
  EXPECT_EQ(out_.str(), std::string("eep25-cli ") + EEP25_VERSION + "\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CliTest, RunsOnOneChipFileSeeWhatEarlierRunsWrote) {
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);

  ASSERT_EQ(Run({"--port", port_, "write", in}), cli::kExitOk) << err_.str();
  EXPECT_EQ(err_.str(),
            std::string("eep25-cli: 64 ブロック中 64 ブロックを書き込みました。\neep25-cli: ") + messages::kDataMatched + "\n");
  EXPECT_EQ(ChipNow(), pattern);

  const fs::path out = dir_ / "out.hex";
  ASSERT_EQ(Run({"--port=" + port_, "read", out.string()}), cli::kExitOk) << err_.str();
  EXPECT_EQ(err_.str(), "");
  Image back = Erased();
  ASSERT_EQ(LoadHexFile(out, back.data(), ImageSize), 1);
  EXPECT_EQ(back, pattern);
  EXPECT_EQ(FileText(out), FileText(in));

  EXPECT_EQ(Run({"compare", "--port", port_, in}), cli::kExitOk) << err_.str();
  EXPECT_EQ(err_.str(), std::string("eep25-cli: ") + messages::kDataMatched + "\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CliTest, WriteLoadsIntoAnErasedImageAndSendsSixtyFourBlocksOfFour) {
  PutChip(Pattern());
  // One record only: every other byte of the chip must become 0xFF.
  const fs::path in = dir_ / "one.hex";
  WriteWhole(in, ":040010001122334442\r\n:00000001FF\r\n");
  Image expected = Erased();
  expected[0x10] = 0x11;
  expected[0x11] = 0x22;
  expected[0x12] = 0x33;
  expected[0x13] = 0x44;

  ASSERT_EQ(Run({"--port", port_, "write", in.string()}), cli::kExitOk) << err_.str();
  EXPECT_EQ(ChipNow(), expected);
  const auto writes = WritesLogged();
  ASSERT_EQ(writes.size(), 64u);
  for (std::size_t k = 0; k < writes.size(); ++k) {
    EXPECT_EQ(writes[k].first, static_cast<int>(4 * k));
    EXPECT_EQ(writes[k].second, 4u);
  }
  // The chip is read once before (to leave alone what it holds) and once
  // after, for the check, each time in 5 READs of at most 62 bytes.
  EXPECT_EQ(ReadsLogged(), 10);
  EXPECT_FALSE(bridge_->IsOpen());
}

TEST_F(CliTest, NoVerifyWritesWithoutReadingBack) {
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);
  ASSERT_EQ(Run({"--port", port_, "--no-verify", "write", in}), cli::kExitOk) << err_.str();
  EXPECT_EQ(err_.str(), "eep25-cli: 64 ブロック中 64 ブロックを書き込みました。\n");
  EXPECT_EQ(WritesLogged().size(), 64u);
  // Only the reading before the write, which finds what the chip holds,
  // and, as it reads erased, one READ more that tells it from a wider chip.
  EXPECT_EQ(ReadsLogged(), 6);
  EXPECT_EQ(ChipNow(), pattern);
}

TEST_F(CliTest, VerificationAfterWriteFindsWhatTheChipDidNotTake) {
  struct Case {
    const char* name;
    std::function<void(sim::Bridge&)> setUp;
    int address;  // first byte the chip did not take
    std::uint8_t chipByte;
  };
  // Block protection that the status shows, and a missing chip, are found
  // before writing (tests/cli/cli_family_test.cpp); these get past that
  // check only because it is skipped or deceived.
  const Case cases[] = {
      // The status answers "not protected" once, to the check; the chip
      // still protects 0x80-0xFF and drops the writes there.
      {"BP 10 behind a status that said 00",
       [](sim::Bridge& b) {
         b.Chip().SetStatus(0x08);
         b.Chip().ScriptStatus({0x00});
       },
       0x80, 0xFF},
      {"BP 11 behind a status that said 00",
       [](sim::Bridge& b) {
         b.Chip().SetStatus(0x0C);
         b.Chip().ScriptStatus({0x00});
       },
       0x00, 0xFF},
      // MISO pulled low with no chip, and no probe: every status poll reads
      // "ready", and the chip reads as all zeros.
      {"no chip, MISO low", [](sim::Bridge& b) { b.SetFaults(sim::Faults{.noChip = 0x00}); }, 0x00, 0x00},
  };
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ResetSimulators();
    bridge_->SetClock(clock_);
    PutChip(Erased());
    c.setUp(*bridge_);

    EXPECT_EQ(Run({"--port", port_, "--no-probe", "write", in}), cli::kExitDiffers);
    char detail[96];
    std::snprintf(detail, sizeof detail, "最初に異なるアドレス: 0x%02X（チップ 0x%02X、ファイル 0x%02X）", c.address,
                  c.chipByte, pattern[static_cast<std::size_t>(c.address)]);
    EXPECT_EQ(err_.str(), std::string("eep25-cli: 64 ブロック中 64 ブロックを書き込みました。\neep25-cli: ") +
                              messages::kDataMismatched + "\n" + detail + "\n");
    EXPECT_FALSE(bridge_->IsOpen());
  }
}

TEST_F(CliTest, CompareNamesTheFirstDifferenceAndBothBytes) {
  struct Case {
    const char* name;
    int address;
    std::uint8_t chipByte;
    int readsExpected;
  };
  const Case cases[] = {
      // READs of 62 bytes, the last one of 8.
      {"first byte", 0x00, 0x5A, 1},
      {"middle", 0x3C, 0x00, 1},
      {"third read", 0x80, 0x00, 3},
      {"last byte", 0xFF, 0xFF, 5},
  };
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image chip = pattern;
    chip[static_cast<std::size_t>(c.address)] = c.chipByte;
    ASSERT_NE(chip, pattern);
    PutChip(chip);
    bridge_->ClearLog();

    EXPECT_EQ(Run({"--port", port_, "compare", in}), cli::kExitDiffers);
    char detail[96];
    std::snprintf(detail, sizeof detail, "最初に異なるアドレス: 0x%02X（チップ 0x%02X、ファイル 0x%02X）", c.address,
                  c.chipByte, pattern[static_cast<std::size_t>(c.address)]);
    EXPECT_EQ(err_.str(), std::string("eep25-cli: ") + messages::kDataMismatched + "\n" + detail + "\n");
    EXPECT_EQ(ReadsLogged(), c.readsExpected);
    EXPECT_TRUE(WritesLogged().empty());
    EXPECT_EQ(ChipNow(), chip);
  }
}

TEST_F(CliTest, DumpPrintsTheSixteenLineListing) {
  const Image pattern = Pattern();
  PutChip(pattern);
  ASSERT_EQ(Run({"--port", port_, "dump"}), cli::kExitOk) << err_.str();
  std::string expected;
  for (const std::string& line : FormatListing(pattern)) expected += line + "\n";
  EXPECT_EQ(out_.str(), expected);
  EXPECT_TRUE(Contains(out_.str(), "0000: 03 0A 11 18 ")) << out_.str();
  EXPECT_EQ(err_.str(), "");
  // Read twice, in 5 READs each, and compared.
  EXPECT_EQ(ReadsLogged(), 10);
}

TEST_F(CliTest, ComPortsAreResolvedAsTheWindowResolvesThem) {
  const Image pattern = Pattern();
  PutChip(pattern);
  std::string expected;
  for (const std::string& line : FormatListing(pattern)) expected += line + "\n";

  {
    ScopedEnv com7("EEP25_COM7", port_);
    EXPECT_EQ(Run({"--port", "COM7", "dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), expected);
    EXPECT_EQ(Run({"--port", "com7", "dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), expected);
  }
  {
    // COM3 when no port is named, as the window starts.
    ScopedEnv com3("EEP25_COM3", port_);
    EXPECT_EQ(Run({"dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), expected);
  }
  {
    // The mapping the window's "ポートの割り当て" saved, where no EEP25_COMn is set.
    ScopedEnv config("XDG_CONFIG_HOME", dir_.path().string());
    ScopedEnv com7("EEP25_COM7", nullptr);
    const ports::SavedMap before = ports::LoadSavedMap();  // on Windows the user's registry
    ASSERT_TRUE(ports::SaveSavedMap({{7, port_}}));
    EXPECT_EQ(Run({"--port", "COM7", "dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(out_.str(), expected);
    ASSERT_TRUE(ports::SaveSavedMap(before));
  }
  // The port opened for COMn is the one the window's OpenPort forms.
  std::vector<std::string> paths;
  access_.open = [&paths](const std::string& path, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
    paths.push_back(path);
    if (why != nullptr) why->kind = serial::OpenError::Kind::NotFound;
    return nullptr;
  };
  EXPECT_EQ(Run({"--port", "COM10", "dump"}), cli::kExitPortFailed);
  EXPECT_EQ(Run({"dump"}), cli::kExitPortFailed);
  EXPECT_EQ(Run({"--port", "/dev/ttyUSB0", "dump"}), cli::kExitPortFailed);
  EXPECT_EQ(paths, (std::vector<std::string>{"\\\\.\\COM10", "\\\\.\\COM3", "/dev/ttyUSB0"}));
}

TEST_F(CliTest, APortThatCannotBeOpenedExitsThreeAndChangesNothing) {
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);
  const fs::path out = dir_ / "out.hex";
  const fs::path missingTty = dir_ / "no-such-tty";
  const fs::path wrongSize = dir_ / "short.bin";
  WriteWhole(wrongSize, "twelve bytes");
  ScopedEnv com5("EEP25_COM5", missingTty.string());
  // Another holder of the in-memory simulator keeps it busy.
  std::unique_ptr<serial::Port> holder = ports::OpenSerialPort("sim");
  ASSERT_NE(holder, nullptr);

  struct Case {
    const char* name;
    std::string port;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {"COM5 mapped to a missing device", "COM5",
       {"デバイス: " + missingTty.string() + "\n", "見つかりません", "EEP25_COM5"}},
      {"missing device path", missingTty.string(), {"デバイス: " + missingTty.string() + "\n", "パスが正しいか"}},
      {"simulator held by another", "sim", {"デバイス: sim\n", "すでに開かれています"}},
      {"chip file in a missing folder", "sim:" + (dir_ / "none" / "chip.bin").string(), {"フォルダーがありません"}},
      {"chip file of the wrong size", "sim:" + wrongSize.string(),
       {"256 バイト", "holds 12 bytes", "このファイルは 12 バイトですが、このチップには 256 バイトのファイルが必要です。"}},
      // Mistyped chips, which once became file names in the current folder.
      {"simulator of no such chip", "sim:25x999", {"「25x999」というチップはありません", "25x1024"}},
      {"chip file of no such chip", "sim:25x64:chip.bin", {"「25x64」というチップはありません", "sim:./25x64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<std::string>> commands = {
        {"--port", c.port, "read", out.string()},
        {"--port", c.port, "write", in},
        {"--port", c.port, "compare", in},
        {"--port", c.port, "dump"},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[2]);
      EXPECT_EQ(Run(args), cli::kExitPortFailed);
      EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kPortOpenFailed + "\n")) << err_.str();
      support::ExpectParts(err_.str(), c.present, {});
      EXPECT_EQ(out_.str(), "");
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(FileText(wrongSize), "twelve bytes");
  for (const char* made : {"25x999", "25x64:chip.bin"}) {
    std::error_code ec;
    EXPECT_FALSE(fs::remove(made, ec)) << "a file " << made << " was made";
  }
}

TEST_F(CliTest, BridgeAndChipFailuresExitFour) {
  const Image pattern = Pattern();
  const std::string in = HexFile("in.hex", pattern);
  const fs::path out = dir_ / "out.hex";
  const std::string kept = ":00000001FF\r\n";
  struct Case {
    const char* name;
    sim::Faults faults;
    std::string command;
    const char* text;
    std::string detail;
    std::vector<std::string> options = {};
  };
  // The probe's first status read is the first transaction (2 bytes); with
  // --no-probe a read starts with a READ of 62 bytes (64 in the frame).
  const Case cases[] = {
      {"no reply, read", {.noReply = true}, "read", messages::kCommunicationFailed, "2 バイトを送りましたが、1 バイトも"},
      {"no reply, read, no probe", {.noReply = true}, "read", messages::kCommunicationFailed,
       "64 バイトを送りましたが、1 バイトも", {"--no-probe"}},
      {"no reply, write", {.noReply = true}, "write", messages::kCommunicationFailed, "2 バイトを送りましたが"},
      {"no reply, compare", {.noReply = true}, "compare", messages::kCommunicationFailed, "応答がありません"},
      {"no reply, dump", {.noReply = true}, "dump", messages::kCommunicationFailed, "応答がありません"},
      {"short reply, read", {.lostReplyBytes = 3}, "read", messages::kCommunicationFailed, "64 バイト中 61 バイト",
       {"--no-probe"}},
      {"reply one byte short, write", {.lostReplyBytes = 1}, "write", messages::kCommunicationFailed,
       "2 バイト中 1 バイト"},
      {"reply in late pieces, dump", {.pieceSize = 6, .pieceGap = std::chrono::milliseconds(300)}, "dump",
       messages::kCommunicationFailed, "64 バイト中 12 バイト", {"--no-probe"}},
      {"port gone, compare", {.writeFails = true}, "compare", messages::kCommunicationFailed, "送信に失敗"},
      {"busy for ever, write", {.stuckBusy = true}, "write", messages::kWriteNotCompleted, "200 ms 以内に終わりません"},
      {"no chip, MISO high, write", {.noChip = 0xFF}, "write", messages::kCommunicationFailed,
       "MISO が High に張り付いて"},
      {"one byte too many, dump", {.extraReplyBytes = 1}, "dump", messages::kCommunicationFailed,
       "送信 2 バイトに対し 3 バイト以上"},
      {"one byte too many, dump, no probe", {.extraReplyBytes = 1}, "dump", messages::kCommunicationFailed,
       "送信 64 バイトに対し 65 バイト以上", {"--no-probe"}},
      {"one byte too many, read", {.extraReplyBytes = 1}, "read", messages::kCommunicationFailed,
       "より多い応答が返ってきました"},
      {"one byte too many, compare", {.extraReplyBytes = 1}, "compare", messages::kCommunicationFailed,
       "より多い応答が返ってきました"},
      {"one byte too many, write", {.extraReplyBytes = 1}, "write", messages::kCommunicationFailed,
       "より多い応答が返ってきました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ResetSimulators();
    bridge_->SetClock(clock_);
    PutChip(Erased());
    WriteWhole(out, kept);
    bridge_->SetFaults(c.faults);

    std::vector<std::string> args = {"--port", port_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.command);
    if (c.command == "read") args.push_back(out.string());
    if (c.command == "write" || c.command == "compare") args.push_back(in);
    const auto before = clock_.Now();
    EXPECT_EQ(Run(args), cli::kExitLinkFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + c.text + "\n")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.detail)) << c.detail << "\n" << err_.str();
    EXPECT_EQ(out_.str(), "");
    // The first failed transaction ends the command, within the link's bounds.
    EXPECT_LE(clock_.Now() - before, kReplyBound + kBusyBound + kPollInterval);
    EXPECT_FALSE(bridge_->IsOpen());
    // A failed read never touches the file it would have saved.
    EXPECT_EQ(FileText(out), kept);
  }
}

// A bridge that does not answer may run at another speed than the port: the
// hint names the port that was chosen, as the window's does, and how to set
// its speed.
TEST_F(CliTest, TheSpeedHintNamesTheChosenPort) {
  ScopedEnv com5("EEP25_COM5", "/dev/ttyUSB1");
  ScopedEnv com3("EEP25_COM3", "/dev/ttyACM0");
  // Whatever the name, the simulated bridge behind it stays mute.
  access_.open = [this](const std::string&, serial::OpenError* why) { return ports::OpenSerialPort(port_, why); };
  bridge_->SetFaults({.noReply = true});
  struct Case {
    const char* name;
    std::vector<std::string> port;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"COM5", {"--port", "COM5"}, {"stty -F /dev/ttyUSB1 9600、または EEP25_COM5=/dev/ttyUSB1?baud=9600"},
       {"EEP25_COM3", "ttyUSB0"}},
      {"a device path", {"--port", "/dev/ttyUSB2?baud=115200"},
       {"stty -F /dev/ttyUSB2 9600、または --port /dev/ttyUSB2?baud=9600"}, {"EEP25_COM", "115200"}},
      {"the default, COM3", {}, {"stty -F /dev/ttyACM0 9600、または EEP25_COM3=/dev/ttyACM0?baud=9600"},
       {"ttyUSB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.port;
    args.emplace_back("dump");
    EXPECT_EQ(Run(args), cli::kExitLinkFailed);
    const std::string err = err_.str();
    EXPECT_TRUE(err.starts_with(std::string("eep25-cli: ") + messages::kCommunicationFailed + "\n")) << err;
    support::ExpectParts(err, c.present, c.absent);
  }
}

TEST_F(CliTest, HexFilesThatCannotBeReadOrWrittenExitFive) {
  const fs::path badSum = dir_ / "bad-sum.hex";
  WriteWhole(badSum, ":0100000055AA\r\n:0100010066FF\r\n:00000001FF\r\n");
  const fs::path damaged = dir_ / "damaged.hex";
  WriteWhole(damaged, "; a comment\n:10000000AABB\n:00000001FF\n");
  const fs::path notHex = dir_ / "not-hex.hex";
  WriteWhole(notHex, ":0100000055AA\r\n:01000100ZZFF\r\n:00000001FF\r\n");
  const std::string missing = (dir_ / "missing.hex").string();

  struct Case {
    const char* name;
    std::string command;
    std::string file;
    std::string detail;
  };
  const Case cases[] = {
      {"missing, write", "write", missing, "ファイルを開けません。"},
      {"missing, compare", "compare", missing, "ファイルを開けません。"},
      {"bad checksum, write", "write", badSum.string(), "2 行目: チェックサムが合いません。"},
      {"bad checksum, compare", "compare", badSum.string(), "2 行目: チェックサムが合いません。"},
      {"damaged record, write", "write", damaged.string(), "2 行目: レコードが壊れています"},
      {"not a hex digit, write", "write", notHex.string(), "2 行目: 16 進数の数字（0～9、A～F）ではない文字があります。"},
      {"not a hex digit, compare", "compare", notHex.string(), "2 行目: 16 進数の数字（0～9、A～F）ではない文字があります。"},
  };
  PutChip(Pattern());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_->ClearLog();
    EXPECT_EQ(Run({"--port", port_, c.command, c.file}), cli::kExitFileFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kFileReadFailed + "\nファイル: " + c.file +
                                       "\n" + c.detail))
        << err_.str();
    // Nothing goes to the chip from a file that did not load.
    EXPECT_TRUE(bridge_->Log().empty());
    EXPECT_EQ(ChipNow(), Pattern());
  }
}

TEST_F(CliTest, AReadThatCannotBeSavedExitsFiveAndKeepsTheOldFile) {
  PutChip(Pattern());
  const fs::path readOnly = dir_ / "old.hex";
  const std::string old = ":0100000055AA\r\n:00000001FF\r\n";
  WriteWhole(readOnly, old);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path noFolder = dir_ / "none" / "out.hex";

  for (const fs::path& file : {readOnly, noFolder}) {
    SCOPED_TRACE(file.string());
    bridge_->ClearLog();
    EXPECT_EQ(Run({"--port", port_, "read", file.string()}), cli::kExitFileFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kFileWriteFailed + "\nファイル: " +
                                       file.string() + "\n"))
        << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "元のまま残っています")) << err_.str();
    // The chip was read whole, twice; only the save failed.
    EXPECT_EQ(ReadsLogged(), 10);
  }
  EXPECT_EQ(FileText(readOnly), old);
  EXPECT_FALSE(fs::exists(noFolder));
}

TEST_F(CliTest, TheProgressBarIsDrawnOnlyOnATerminal) {
  const std::string in = HexFile("in.hex", Pattern());

  ASSERT_EQ(Run({"--port", port_, "--no-verify", "write", in}, true), cli::kExitOk) << err_.str();
  const std::string bar = err_.str();
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '\r'), 64);
  EXPECT_TRUE(Contains(bar, "\r書き込み中 [#-------------------------------]   8/256 バイト")) << bar;
  EXPECT_TRUE(Contains(bar, "\r書き込み中 [################----------------] 128/256 バイト")) << bar;
  EXPECT_TRUE(bar.ends_with("\r書き込み中 [################################] 256/256 バイト\n"
                            "eep25-cli: 64 ブロック中 64 ブロックを書き込みました。\n"))
      << bar;

  // The chip holds the file now: nothing to write, no bar.
  ASSERT_EQ(Run({"--port", port_, "write", in}, true), cli::kExitOk) << err_.str();
  EXPECT_EQ(err_.str(), std::string("eep25-cli: 64 ブロック中 0 ブロックを書き込みました。\neep25-cli: ") +
                            messages::kDataMatched + "\n");

  // A write that fails part-way ends the bar's line before the message: the
  // in-memory chip sticks busy as the ninth block's write cycle ends, so the
  // poll of that block never sees it finish.
  sim::Eeprom& chip = sim::InMemoryBridge().Chip();
  int cycles = 0;
  chip.SetOnProgrammed([&chip, &cycles] {
    if (++cycles == 9) chip.SetStuckBusy(true);
  });
  const int status = Run({"--port", "sim", "write", in}, true);
  chip.SetOnProgrammed(nullptr);
  chip.SetStuckBusy(false);
  ASSERT_EQ(status, cli::kExitLinkFailed);
  const std::string cut = err_.str();
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\r'), 8);
  EXPECT_TRUE(Contains(cut, " 32/256 バイト\neep25-cli: " + std::string(messages::kWriteNotCompleted) + "\n")) << cut;
}

#ifndef _WIN32
TEST_F(CliTest, AChipFileThatCannotBeSavedIsNamedWithItsCause) {
  PutChip(Erased());
  const std::string in = HexFile("in.hex", Pattern());
  // A limit on the size of the files this process writes stops the chip's
  // save as a full disk would, whoever runs the test.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int status = Run({"--port", port_, "write", in});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(status, cli::kExitLinkFailed);
  const std::string err = err_.str();
  EXPECT_TRUE(err.starts_with(std::string("eep25-cli: ") + messages::kWriteNotCompleted + "\n")) << err;
  EXPECT_TRUE(Contains(err, "シミュレーターのチップファイルを保存できませんでした: " + bridge_->File().string())) << err;
  EXPECT_TRUE(Contains(err, "ファイルサイズの上限")) << err;
  EXPECT_FALSE(Contains(err, "送信に失敗")) << err;
  EXPECT_EQ(ChipNow(), Erased()) << "the chip file keeps its old contents";
}
#endif

}  // namespace
