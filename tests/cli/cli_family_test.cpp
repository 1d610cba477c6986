// eep25-cli for the chips of the whole family (--chip, --page), in-process
// against simulated chips named in the port, on a fake clock: skipping what
// the chip holds, the probe, the repeated read, block protection, and a wrong
// page caught after writing. Every chip written, read, compared and dumped
// through each programmer is one table, in cli_programmers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "device/eeprom.h"
#include "image/hex_file.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_fixture;

class CliFamily : public CliFixture {
 protected:
  CliFamily() : CliFixture("eep25-cli-family-") {}

  int Run(std::vector<std::string> args) { return RunWith(args); }

  // The simulated chip `model` in a file of its own; its port name.
  std::string Chip(const std::string& model, const std::string& file = "chip.bin") {
    const std::string port = "sim:" + model + ":" + (dir_ / file).string();
    bridge_ = sim::BridgeNamed(port);
    EXPECT_NE(bridge_, nullptr);
    bridge_->SetClock(clock_);
    return port;
  }
  Bytes ChipBytes() const { return Bytes(bridge_->Chip().Bytes().begin(), bridge_->Chip().Bytes().end()); }
  // What the chip holds when the next run opens it: its file.
  void PutChip(const Bytes& bytes) const {
    std::ofstream f(bridge_->File(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::string HexFile(const std::string& name, const Bytes& image) {
    const fs::path file = dir_ / name;
    EXPECT_EQ(SaveHexFile(file, image.data(), static_cast<int>(image.size())), 1);
    return file.string();
  }

  // WRITE and READ selections in the log (the 512-byte chip's bit 8 masked).
  int Logged(std::uint8_t code) const {
    return static_cast<int>(std::count_if(bridge_->Log().begin(), bridge_->Log().end(), [code](const sim::Selection& s) {
      return s.selected && !s.in.empty() && (s.in[0] & 0xF7) == code;
    }));
  }

  sim::Bridge* bridge_ = nullptr;
};

// The help lists the chips of the table, every one and no other, in the
// table's order (the manual pages and the completion are held to the help
// by cli_docs_check.sh).
TEST_F(CliFamily, TheHelpNamesTheChipsOfTheTable) {
  ASSERT_EQ(Run({"--help"}), cli::kExitOk);
  const std::string help = out_.str();
  const std::size_t from = help.find("  --chip NAME");
  ASSERT_NE(from, std::string::npos) << help;
  const std::string chipOption = help.substr(from, help.find("。", from) - from);
  std::vector<std::string> named;
  const std::regex chipName("25[xX][0-9]+");
  for (auto it = std::sregex_iterator(chipOption.begin(), chipOption.end(), chipName); it != std::sregex_iterator(); ++it)
    named.push_back(it->str());
  std::vector<std::string> table;
  for (const ChipType& type : ChipTypes()) table.emplace_back(type.name);
  EXPECT_EQ(named, table) << chipOption;
}

TEST_F(CliFamily, ImagesBeyond64KiBAreSavedWithSegmentRecords) {
  const std::string port = Chip("25x1024");
  Bytes image(131072, 0xFF);
  image[0x1ABCD] = 0x42;
  PutChip(image);
  const fs::path out = dir_ / "big.hex";
  ASSERT_EQ(Run({"--port", port, "--chip", "25x1024", "read", out.string()}), cli::kExitOk) << err_.str();
  const std::string text = FileText(out);
  EXPECT_EQ(text, ":020000021000EC\r\n:10ABC000FFFFFFFFFFFFFFFFFFFFFFFFFF42FFFF52\r\n:00000001FF\r\n");
}

TEST_F(CliFamily, OnlyWhatDiffersIsWrittenUnlessAllIsAsked) {
  const std::string port = Chip("25x640");
  const Bytes image = RandomImage(8192, 5);
  PutChip(image);
  struct Case {
    const char* name;
    std::vector<int> changed;
    std::vector<std::string> options;
    int writes;
    std::string report;
  };
  const Case cases[] = {
      {"the same image", {}, {}, 0, "256 ページ中 0 ページを書き込みました。"},
      {"one byte", {0x1FFF}, {}, 1, "256 ページ中 1 ページを書き込みました。"},
      {"two bytes in two pages", {0x20, 0x1000}, {}, 2, "256 ページ中 2 ページを書き込みました。"},
      {"--all", {}, {"--all"}, 256, "256 ページ中 256 ページを書き込みました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutChip(image);
    Bytes wanted = image;
    for (const int a : c.changed) wanted[static_cast<std::size_t>(a)] ^= 0x80;
    const std::string in = HexFile("in.hex", wanted);
    bridge_->ClearLog();
    std::vector<std::string> args = {"--port", port, "--chip", "25x640"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"write", in});
    ASSERT_EQ(Run(args), cli::kExitOk) << err_.str();
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + c.report + "\n")) << err_.str();
    EXPECT_EQ(Logged(kWrite), c.writes);
    EXPECT_EQ(ChipBytes(), wanted);
  }
  // Without --chip: the window's chip in its 4-byte blocks.
  const std::string window = "sim:" + (dir_ / "window.bin").string();
  sim::BridgeNamed(window)->SetClock(clock_);
  Bytes small(256, 0xFF);
  small[0x41] = 0x00;
  ASSERT_EQ(Run({"--port", window, "write", HexFile("small.hex", small)}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(err_.str().starts_with("eep25-cli: 64 ブロック中 1 ブロックを書き込みました。\n")) << err_.str();
}

TEST_F(CliFamily, AWrongPageIsCaughtByTheCheckAfterWriting) {
  struct Case {
    const char* name;
    std::string model;               // the chip in the socket
    std::vector<std::string> chip;   // what the command line says
    int status;
  };
  const Case cases[] = {
      // 16-byte chunks into 8-byte pages: each wraps onto its own first half.
      {"--page 16 on an 8-byte page", "25x020", {"--chip", "25x020", "--page", "16"}, cli::kExitDiffers},
      {"the table's page", "25x020", {"--chip", "25x020"}, cli::kExitOk},
      {"--page 16 on the window's 16-byte page", "", {"--chip", "25x020", "--page", "16"}, cli::kExitOk},
      {"--page 64 on a 32-byte page", "25x640", {"--chip", "25x640", "--page", "64"}, cli::kExitOk},
      {"--page 4 without --chip", "25x020", {"--page", "4"}, cli::kExitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = c.model.empty() ? "sim:" + (dir_ / "w.bin").string() : Chip(c.model, c.model + ".bin");
    if (c.model.empty()) {
      bridge_ = sim::BridgeNamed(port);
      bridge_->SetClock(clock_);
    }
    const Bytes image = RandomImage(bridge_->Chip().Size(), 3);
    std::vector<std::string> args = {"--port", port};
    args.insert(args.end(), c.chip.begin(), c.chip.end());
    args.insert(args.end(), {"write", HexFile("in.hex", image)});
    EXPECT_EQ(Run(args), c.status) << err_.str();
    if (c.status == cli::kExitDiffers) {
      EXPECT_TRUE(Contains(err_.str(), std::string(messages::kDataMismatched) + "\n最初に異なるアドレス: 0x00（"))
          << err_.str();
      EXPECT_NE(ChipBytes(), image);
    } else {
      EXPECT_EQ(ChipBytes(), image);
    }
  }
}

TEST_F(CliFamily, NoChipNamesTheWiringOfTheProgrammerTheNameSelects) {
  // The bus is the simulated bridge whatever the name; the words follow the name.
  const std::string chip = Chip("25x160");
  bridge_->SetFaults(sim::Faults{.noChip = 0xFF});
  access_.openBus = [this, chip](const std::string&, serial::OpenError* why) {
    return ports::OpenBus(chip, clock_, why);
  };
  struct Case {
    const char* port;
    const char* wiring;
  };
  const Case cases[] = {
      {"ftdi:", "ADBUS0（SK）を SCK"},
      {"SPIDEV:/dev/spidev0.0", "24 番ピン（CE0）を CS"},
      {"serprog:/dev/ttyACM0", "CS は D10（PB2）"},
      {"ch341a:", "ソケットの 25 シリーズ"},
      {"/dev/ttyUSB0", "CS（DTR）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(Run({"--port", c.port, "--chip", "25x160", "dump"}), cli::kExitLinkFailed);
    EXPECT_TRUE(Contains(err_.str(), c.wiring)) << err_.str();
    EXPECT_EQ(Contains(err_.str(), "DTR"), std::string(c.wiring) == "CS（DTR）") << err_.str();
  }
}

TEST_F(CliFamily, NoChipOnTheBridgeIsReportedWithTheWiringForEveryCommand) {
  struct Line {
    const char* name;
    std::uint8_t level;
    const char* seen;
  };
  const Line lines[] = {{"MISO high", 0xFF, "MISO が High に張り付いて"}, {"MISO low", 0x00, "MISO が Low に張り付いて"}};
  const std::string in = HexFile("in.hex", RandomImage(2048, 1));
  const fs::path out = dir_ / "out.hex";
  for (const Line& line : lines) {
    for (const std::string command : {"read", "write", "compare", "dump"}) {
      SCOPED_TRACE(std::string(line.name) + ", " + command);
      const std::string port = Chip("25x160");
      bridge_->SetFaults(sim::Faults{.noChip = line.level});
      bridge_->ClearLog();
      std::vector<std::string> args = {"--port", port, "--chip", "25x160", command};
      if (command == "read") args.push_back(out.string());
      if (command == "write" || command == "compare") args.push_back(in);
      EXPECT_EQ(Run(args), cli::kExitLinkFailed);
      EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kCommunicationFailed + "\n")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), line.seen)) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "配線を確認してください: CS（DTR）、SCK、MOSI、MISO")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "--no-probe")) << err_.str();
      EXPECT_EQ(out_.str(), "");
      EXPECT_EQ(Logged(kRead) + Logged(kWrite), 0) << "nothing but the probe went to the bridge";
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(bridge_->IsOpen());
    }
  }
  // --no-probe gets past the check: the line high reads as an erased chip.
  const std::string port = Chip("25x160");
  bridge_->SetFaults(sim::Faults{.noChip = 0xFF});
  EXPECT_EQ(Run({"--port", port, "--chip", "25x160", "--no-probe", "dump"}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "07F0: FF FF FF FF")) << out_.str();
}

TEST_F(CliFamily, UnstableReadsAreCaughtAndNameTheFirstUnstableAddress) {
  const fs::path out = dir_ / "out.hex";
  for (const std::string command : {"read", "dump"}) {
    SCOPED_TRACE(command);
    const std::string port = Chip("25x320");
    PutChip(RandomImage(4096, 2));
    bridge_->SetFaults(sim::Faults{.flipOneIn = 500});
    std::vector<std::string> args = {"--port", port, "--chip", "25x320", command};
    if (command == "read") args.push_back(out.string());
    EXPECT_EQ(Run(args), cli::kExitLinkFailed);
    const std::string text = err_.str();
    EXPECT_TRUE(text.starts_with(std::string("eep25-cli: ") + messages::kCommunicationFailed + "\n")) << text;
    unsigned address = 0;
    unsigned first = 0;
    unsigned second = 0;
    const std::size_t at = text.find("アドレス 0x");
    ASSERT_NE(at, std::string::npos) << text;
    // The hexadecimal number after `mark`, searched from `from`.
    const auto hexAfter = [&text](const std::string& mark, std::size_t from, unsigned& value) {
      const std::size_t p = text.find(mark, from);
      if (p == std::string::npos) return false;
      value = static_cast<unsigned>(std::stoul(text.substr(p + mark.size()), nullptr, 16));
      return true;
    };
    ASSERT_TRUE(hexAfter("アドレス 0x", 0, address)) << text;
    ASSERT_TRUE(hexAfter("1 回目 0x", at, first)) << text;
    ASSERT_TRUE(hexAfter("2 回目 0x", at, second)) << text;
      EXPECT_EQ(text.substr(at + std::string("アドレス 0x").size(), 4).find_first_not_of("0123456789ABCDEF"), 3u)
        << "three digits for a 4 KiB chip";
    EXPECT_LT(address, 4096u);
    // One flipped bit in one reading, or one in each.
    const int bits = std::popcount(first ^ second);
    EXPECT_TRUE(bits == 1 || bits == 2) << text;
    EXPECT_TRUE(Contains(text, "配線がゆるんでいないか")) << text;
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(fs::exists(out));
  }
  // --no-verify reads once, and so does not see it.
  const std::string port = Chip("25x320");
  bridge_->SetFaults(sim::Faults{.flipOneIn = 500});
  bridge_->ClearLog();
  EXPECT_EQ(Run({"--port", port, "--chip", "25x320", "--no-verify", "read", out.string()}), cli::kExitOk)
      << err_.str();
  EXPECT_EQ(Logged(kRead), 68);
}

TEST_F(CliFamily, BlockProtectionIsReportedBeforeAnyWriteOrClearedWithUnprotect) {
  const Bytes image = RandomImage(8192, 8);
  const std::string in = HexFile("in.hex", image);
  struct Case {
    const char* name;
    std::uint8_t bp;
    Bytes held;  // what the chip holds before
    std::vector<std::string> options;
    int status;
    std::string said;
  };
  Bytes upperDone(8192, 0xFF);
  std::copy(image.begin() + 0x1800, image.end(), upperDone.begin() + 0x1800);
  const Case cases[] = {
      {"BP 01", 0x04, Bytes(8192, 0xFF), {}, cli::kExitLinkFailed,
       "BP1:BP0 = 01、保護範囲 0x1800〜0x1FFF）。\n0x1800 以降は保護されていて書き換えられないため、何も書き込んでいません。"},
      {"BP 10", 0x08, Bytes(8192, 0xFF), {}, cli::kExitLinkFailed, "BP1:BP0 = 10、保護範囲 0x1000〜0x1FFF）"},
      {"BP 11", 0x0C, Bytes(8192, 0xFF), {}, cli::kExitLinkFailed, "BP1:BP0 = 11、保護範囲 0x0000〜0x1FFF）"},
      {"BP 11 with --all", 0x0C, image, {"--all"}, cli::kExitLinkFailed, "0x0000 以降は保護されていて"},
      // Without the probe the status is still read for this check.
      {"BP 10 with --no-probe", 0x08, Bytes(8192, 0xFF), {"--no-probe"}, cli::kExitLinkFailed,
       "BP1:BP0 = 10、保護範囲 0x1000〜0x1FFF）"},
      // The protected quarter already holds the file: the write takes.
      {"BP 01, nothing to change there", 0x04, upperDone, {}, cli::kExitOk, "256 ページ中 192 ページを書き込みました"},
      {"BP 10 with --unprotect", 0x08, Bytes(8192, 0xFF), {"--unprotect"}, cli::kExitOk,
       "eep25-cli: ブロック保護を解除しました（BP1:BP0 = 10 → 00）。\neep25-cli: 256 ページ中 256 ページ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = Chip("25x640");
    PutChip(c.held);
    bridge_->Chip().SetStatus(c.bp);
    bridge_->ClearLog();
    std::vector<std::string> args = {"--port", port, "--chip", "25x640"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"write", in});
    EXPECT_EQ(Run(args), c.status) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.said)) << err_.str();
    if (c.status == cli::kExitLinkFailed) {
      EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kWriteNotCompleted + "\n")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "--unprotect")) << err_.str();
      EXPECT_EQ(Logged(kWrite), 0);
      EXPECT_EQ(ChipBytes(), c.held);
      EXPECT_EQ(bridge_->Chip().Status(), c.bp);
    } else {
      EXPECT_EQ(ChipBytes(), image);
    }
  }
}

// A maker's part number is the family's row of its density: the 25x640's
// 8 KiB are dumped for each spelling.
TEST_F(CliFamily, AMakersPartNumberNamesItsChip) {
  const std::string port = Chip("25x640");
  for (const char* part : {"25LC640A", "m95640-w", "AT25640B", "CAT25640"}) {
    SCOPED_TRACE(part);
    ASSERT_EQ(Run({"--port", port, "--chip", part, "dump"}), cli::kExitOk) << err_.str();
    const std::string out = out_.str();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8192 / 16);
  }
}

// What the user typed comes back safe for the terminal: an escape sequence
// shown, not obeyed; a name of 100,000 characters cut, with its length.
TEST_F(CliFamily, AnEchoedNameIsSafeForTheTerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"--chip", "\x1b[31mRED", "dump"}, "不明なチップです: \"\\x1B[31mRED\""},
      {{"--chip", std::string(100000, 'x'), "dump"},
       "不明なチップです: \"" + std::string(60, 'x') + "…（全 100000 バイトのうち先頭の 60 バイト）\""},
      {{"dump", "--\x1b]0;owned\x07"}, "不明なオプションです: --\\x1B]0;owned\\x07"},
      {{"--port", "sim?baud=\x1b[2J", "dump"}, "「baud=\\x1B[2J」"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Run(c.args);
    EXPECT_TRUE(Contains(err_.str(), c.shown)) << err_.str();
    EXPECT_FALSE(Contains(err_.str(), "\x1b")) << err_.str();
    EXPECT_LT(err_.str().size(), 2000u);
  }
}

TEST_F(CliFamily, ChipOptionsThatCannotBeUnderstoodExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"--chip", "25x2048", "dump"}, "不明なチップです: \"25x2048\"。指定できるのは 25x010、25x020、"},
      {{"--chip=", "dump"}, "不明なチップです: \"\""},
      {{"--chip", "25x64", "dump"}, "不明なチップです: \"25x64\""},
      {{"--chip", "M95M02", "dump"}, "不明なチップです: \"M95M02\""},
      {{"dump", "--chip"}, "--chip にチップの名前を指定してください。"},
      {{"dump", "--page"}, "--page にページサイズを指定してください。"},
      {{"--chip", "25x020", "--page", "48", "dump"}, "ページサイズが正しくありません: \"48\"（1〜256 の 2 のべき乗"},
      {{"--chip", "25x020", "--page", "512", "dump"}, "ページサイズが正しくありません: \"512\""},
      {{"--chip", "25x640", "--page=0", "dump"}, "ページサイズが正しくありません: \"0\""},
      {{"--chip", "25x640", "--page=032", "dump"}, "ページサイズが正しくありません: \"032\""},
      {{"--chip", "25x640", "--page=", "dump"}, "ページサイズが正しくありません: \"\""},
      {{"--all", "read", "x.hex"}, "--all は write でのみ使えます。"},
      {{"--unprotect", "dump"}, "--unprotect は write でのみ使えます。"},
  };
  int opens = 0;
  access_.open = [&opens](const std::string&, serial::OpenError*) -> std::unique_ptr<serial::Port> {
    ++opens;
    return nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(Run(c.args), cli::kExitUsage);
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + c.problem)) << err_.str();
  }
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(Run({"--chip", "25x64", "dump"}), cli::kExitUsage);
  EXPECT_TRUE(Contains(err_.str(), "\n25x640 の誤りではありませんか？\n")) << err_.str();
  EXPECT_EQ(Run({"--chip", "25x2048", "dump"}), cli::kExitUsage);
  EXPECT_FALSE(Contains(err_.str(), "の誤りではありませんか")) << err_.str();
  access_.open = nullptr;
  EXPECT_EQ(Run({"--help"}), cli::kExitOk);
  for (const char* part : {"--chip NAME", "25x010、25x020、25x040", "25x1024", "--page N", "--all", "--unprotect",
                           "--no-probe", "sim:CHIP:PATH", "read と dump の 2 回目の読み出しを省きます"})
    EXPECT_TRUE(Contains(out_.str(), part)) << part;
  // Names in any case.
  const std::string port = Chip("25x080");
  EXPECT_EQ(Run({"--port", port, "--chip", "25X080", "dump"}), cli::kExitOk) << err_.str();
}

static_assert(ports::kLatencyLimitMs <= kReplyBound.count(), "a latency the port names take must fit the reply bound");

TEST_F(CliFamily, TheSimulatorsLatencyOptionIsTakenAndABadOneRefused) {
  sim::BridgeNamed("sim:25x010")->SetClock(clock_);
  const auto before = clock_.Now();
  EXPECT_EQ(Run({"--port", "sim:25x010?latency=4", "--chip", "25x010", "--no-verify", "dump"}), cli::kExitOk)
      << err_.str();
  // The probe (RDSR, WREN, RDSR, WRDI, RDSR) and three READs, each 4 ms
  // late: the chip --chip names is not asked whether it is a wider one.
  EXPECT_EQ(clock_.Now() - before, 8 * std::chrono::milliseconds(4));
  sim::InMemoryBridge().SetClock(clock_);
  EXPECT_EQ(Run({"--port", "sim?latency=2", "dump"}), cli::kExitOk) << err_.str();
  // The longest latency taken still lets every reply come within the link's bound.
  const std::string longest = "sim?latency=" + std::to_string(ports::kLatencyLimitMs);
  EXPECT_EQ(Run({"--port", longest, "dump"}), cli::kExitOk) << err_.str();

  struct Case {
    std::string port;
    std::string cause;
  };
  const Case cases[] = {
      {"sim?latency=2000", "latency には 0〜500 のミリ秒"},
      // Past the link's wait for a reply, every run would fail as if no bridge answered.
      {"sim?latency=501", "latency には 0〜500 のミリ秒"},
      {"sim?latency=1000", "応答を待つのは 500 ミリ秒までです。"},
      {"sim?delay=2", "使えるのは baud=N と、シミュレーターの latency=MS と、serprog の spi=HZ（ライターの ch341a:、spidev:、ftdi: でも使えます）と、ftdi: の interface=A|B だけです。"},
      {"/dev/ttyUSB0?latency=2", "シミュレーターだけのオプション"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(Run({"--port", c.port, "dump"}), cli::kExitPortFailed);
    EXPECT_TRUE(Contains(err_.str(), c.cause)) << err_.str();
  }
}

TEST_F(CliFamily, AChipFileOfAnotherSizeIsRefusedAndKept) {
  const fs::path file = dir_ / "small.bin";
  {
    std::ofstream f(file, std::ios::binary);
    f << std::string(256, '\x5A');
  }
  EXPECT_EQ(Run({"--port", "sim:25x640:" + file.string(), "--chip", "25x640", "dump"}), cli::kExitPortFailed);
  EXPECT_TRUE(Contains(err_.str(), "holds 256 bytes, but a 25x640 chip file holds exactly 8192")) << err_.str();
  EXPECT_EQ(FileBytes(file), Bytes(256, 0x5A));
}

}  // namespace

namespace {

using namespace cli_fixture;

class CliDetect : public CliFamily {
 protected:
  // The in-memory simulated `name` holding `bytes`; its port name.
  std::string Holding(const std::string& name, const Bytes& bytes) {
    const std::string port = "sim:" + name;
    bridge_ = sim::BridgeNamed(port);
    bridge_->SetClock(clock_);
    EXPECT_TRUE(bridge_->Chip().SetBytes(bytes));
    bridge_->ClearLog();
    return port;
  }
};

// --chip auto reads, writes and compares every chip of the family as --chip
// NAME would, after one line that names the chip found.
TEST_F(CliDetect, ChipAutoFindsEveryChipOfTheFamilyFromItsAnswers) {
  unsigned seed = 41;
  for (const ChipType& type : ChipTypes()) {
    const std::string name(type.name);
    SCOPED_TRACE(name);
    const Bytes held = RandomImage(static_cast<std::size_t>(type.size), seed++);
    const std::string port = Holding(name, held);
    const std::string found = "eep25-cli: チップの応答から判別しました: " + name + "（容量 " +
                              std::to_string(type.size) + " バイト、アドレス " + std::to_string(type.addressBytes) +
                              " バイト、ページ " + std::to_string(type.page) + " バイトとして扱います）。\n";
    const fs::path out = dir_ / (name + ".bin");
    ASSERT_EQ(Run({"--port", port, "--chip", "auto", "read", out.string()}), cli::kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), found);
    EXPECT_EQ(FileBytes(out), held) << "the whole chip, at its size";
    // A write needs the chip's size before the file is read: found first.
    const Bytes image = RandomImage(static_cast<std::size_t>(type.size), seed++);
    const std::string in = HexFile(name + ".hex", image);
    ASSERT_EQ(Run({"--port", port, "--chip", "AUTO", "write", in}), cli::kExitOk) << err_.str();
    EXPECT_EQ(ChipBytes(), image);
    EXPECT_EQ(Run({"--port", port, "--chip", "auto", "compare", in}), cli::kExitOk) << err_.str();
  }
}

// A chip that reads the same everywhere cannot be told: the command stops
// after the READs, says so and asks for --chip, as for a chip problem.
TEST_F(CliDetect, AnErasedChipCannotBeToldAndAsksForChip) {
  for (const char* name : {"25x020", "25x640", "25x1024"}) {
    SCOPED_TRACE(name);
    const std::string port = Holding(name, Bytes(static_cast<std::size_t>(FindChipType(name)->size), 0xFF));
    const std::string in = HexFile("in.hex", Bytes(16, 0x5A));
    for (const std::vector<std::string>& verb : {std::vector<std::string>{"dump"}, {"write", in}}) {
      std::vector<std::string> args{"--port", port, "--chip", "auto"};
      args.insert(args.end(), verb.begin(), verb.end());
      EXPECT_EQ(Run(args), cli::kExitLinkFailed);
      EXPECT_TRUE(Contains(err_.str(), "eep25-cli: チップを判別できませんでした。\n")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "--chip でチップを指定してください")) << err_.str();
      EXPECT_EQ(out_.str(), "");
      EXPECT_EQ(Logged(kWrite), 0);
    }
  }
  // A page beside auto is held to the chip found.
  const std::string port = Holding("25x010", RandomImage(128, 5));
  EXPECT_EQ(Run({"--port", port, "--chip", "auto", "--page", "256", "dump"}), cli::kExitUsage);
  EXPECT_EQ(Run({"--port", port, "--chip", "auto", "--page", "64", "dump"}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "ページ 64 バイト")) << err_.str();
}

// Without --chip a chip is read as the 256-byte one. A wider chip answers
// that with a byte it does not drive before each READ's data: the read is
// still given, with a warning; a write is refused before anything is
// written, as the chip would take the data for addresses.
TEST_F(CliDetect, AWiderChipReadAsThe256ByteOneIsSaidAndNotWritten) {
  const struct {
    const char* chip;
    bool erased;
    int width;  // 0: no warning
  } cases[] = {
      {"25x640", false, 2}, {"25x080", false, 2}, {"25x1024", false, 3},
      {"25x020", false, 0}, {"25x020", true, 0},  {"25x640", true, 0},
  };
  unsigned seed = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + (c.erased ? " erased" : ""));
    const auto size = static_cast<std::size_t>(FindChipType(c.chip)->size);
    const Bytes held = c.erased ? Bytes(size, 0xFF) : RandomImage(size, seed++);
    const std::string port = Holding(c.chip, held);
    const std::string warning =
        "eep25-cli: 警告: 256 バイトより大きなチップのようです。\nチップが " + std::to_string(c.width) + " バイトのアドレスで応答しました。";
    EXPECT_EQ(Run({"--port", port, "dump"}), cli::kExitOk) << err_.str();
    EXPECT_EQ(Contains(err_.str(), warning), c.width != 0) << err_.str();
    const std::string listing = out_.str();
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 16) << "the listing as today";
    const std::string in = HexFile("in.hex", RandomImage(256, seed++));
    const int status = Run({"--port", port, "write", in});
    if (c.width != 0) {
      EXPECT_EQ(status, cli::kExitLinkFailed);
      EXPECT_TRUE(Contains(err_.str(), "eep25-cli: チップへの書き込みを中止しました。\n")) << err_.str();
      EXPECT_EQ(Logged(kWrite), 0);
      EXPECT_EQ(ChipBytes(), held);
    } else if (size == 256) {
      EXPECT_EQ(status, cli::kExitOk) << err_.str();
    } else {
      // An erased wider chip tells nothing before the write: the check
      // after it finds that the chip does not hold the image.
      EXPECT_EQ(status, cli::kExitDiffers) << err_.str();
    }
  }
}

// The case that went unseen: an 8 KiB chip holding a few bytes at its start
// reads as 256 bytes of 0xFF without --chip (each READ lands on an erased
// address of it), which now comes with the warning; --chip auto finds it.
TEST_F(CliDetect, AnAlmostErased8KiBChipReadWithoutChipIsNoLongerSilent) {
  Bytes held(8192, 0xFF);
  for (int i = 0; i < 16; ++i) held[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string port = Holding("25x640", held);
  ASSERT_EQ(Run({"--port", port, "dump"}), cli::kExitOk) << err_.str();
  EXPECT_FALSE(Contains(out_.str(), " 00 01 02")) << "the listing is what the 256-byte read gave";
  EXPECT_TRUE(Contains(err_.str(), "チップが 2 バイトのアドレスで応答しました。")) << err_.str();
  ASSERT_EQ(Run({"--port", port, "--chip", "auto", "dump"}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "判別しました: 25x640（")) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "0000: 00 01 02 03")) << out_.str();
}

}  // namespace
