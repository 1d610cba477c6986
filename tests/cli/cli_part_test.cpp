// eep25-cli with a part whose factory ID lies in a block protected for ever
// (--chip 25AA02E48 and the others), in-process against the simulated part
// on a fake clock: a write that would change the block is refused before
// anything is sent, equal bytes there are not written (also with --all),
// compare and the check after a write take the block as the chip's, read
// and dump read it as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "chips/instructions.h"
#include "chips/part_table.h"
#include "cli/cli.h"
#include "image/hex_file.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_fixture;

constexpr int kBlock = 0xC0;  // the upper quarter of the parts' 256 bytes

class CliPart : public CliFixture {
 protected:
  CliPart() : CliFixture("eep25-cli-part-") {}

  // The simulated `part` in a file of its own, made at the first open: its
  // port name. The chip's ID is then in the bridge's chip.
  std::string Chip(const std::string& part) {
    const std::string port = "sim:" + part + ":" + (dir_ / (part + ".bin")).string();
    bridge_ = sim::BridgeNamed(port);
    EXPECT_NE(bridge_, nullptr);
    bridge_->SetClock(clock_);
    EXPECT_EQ(RunWith({"--port", port, "--chip", part, "dump"}), cli::kExitOk) << err_.str();
    return port;
  }
  Bytes ChipBytes() const { return Bytes(bridge_->Chip().Bytes().begin(), bridge_->Chip().Bytes().end()); }
  std::string HexFile(const std::string& name, const Bytes& image) {
    const fs::path file = dir_ / name;
    EXPECT_EQ(SaveHexFile(file, image.data(), static_cast<int>(image.size())), 1);
    return file.string();
  }
  // The selections that began with `code`; with `from`, only those whose
  // address is at least that.
  int Logged(std::uint8_t code, int from = 0) const {
    return static_cast<int>(std::count_if(bridge_->Log().begin(), bridge_->Log().end(), [&](const sim::Selection& s) {
      return s.selected && s.in.size() >= 2 && s.in[0] == code && s.in[1] >= from;
    }));
  }
  sim::Bridge* bridge_ = nullptr;
};

TEST_F(CliPart, AWriteThatWouldChangeThePermanentBlockIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* part;
    std::vector<std::string> options;
    bool protect;  // BP1:BP0 = 11 on the chip first
    bool otherBoard;  // an image read from another board: every byte differs; else only one ID byte
  };
  const Case cases[] = {
      {"25AA02E48", {}, false, true},
      {"25AA02E48", {}, false, false},
      {"25AA02E64", {"--all"}, false, true},
      {"25AA02UID", {"--no-verify"}, false, false},
      // Not even the WRSR that --unprotect sends.
      {"25AA02E48", {"--unprotect"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " " + testing::PrintToString(c.options) + (c.otherBoard ? " other" : ""));
    const std::string port = Chip(c.part);
    if (c.protect) bridge_->Chip().SetStatus(0x0C);
    const Bytes before = ChipBytes();
    Bytes image = c.otherBoard ? Bytes(256, 0x00) : before;
    if (!c.otherBoard) image[0xFE] ^= 0x01;
    image[0x10] ^= 0x55;  // and what the write was meant for
    bridge_->ClearLog();
    std::vector<std::string> args = {"--port", port, "--chip", c.part};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"write", HexFile("other.hex", image)});
    EXPECT_EQ(RunWith(args), cli::kExitLinkFailed);
    char difference[128];
    std::snprintf(difference, sizeof difference, "最初に異なるアドレス: 0x%02X（チップ 0x%02X、ファイル 0x%02X）",
                  c.otherBoard ? 0xC0 : 0xFE, before[c.otherBoard ? 0xC0 : 0xFE], image[c.otherBoard ? 0xC0 : 0xFE]);
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: チップへの書き込みを中止しました。\n")) << err_.str();
    EXPECT_NE(err_.str().find(std::string(c.part) + " の"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find(difference), std::string::npos) << err_.str();
    EXPECT_EQ(Logged(kWrite), 0);
    EXPECT_EQ(Logged(kWrsr), 0);
    EXPECT_EQ(ChipBytes(), before);
    EXPECT_EQ(FileBytes(bridge_->File()), before);
  }
}

TEST_F(CliPart, BytesEqualInThePermanentBlockAreNotWrittenAndTheCheckPasses) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int writes;  // WRITE selections: the 12 pages below the block with --all
    std::string report;
  };
  const Case cases[] = {
      {"what differs", {}, 2, "16 ページ中 2 ページを書き込みました。"},
      {"--all", {"--all"}, 12, "16 ページ中 12 ページを書き込みました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = Chip("25AA02E48");
    // The chip's own bytes with two pages below the block changed.
    Bytes image = ChipBytes();
    image[0x00] = 0x12;
    image[0xB5] = 0x34;
    bridge_->ClearLog();
    std::vector<std::string> args = {"--port", port, "--chip", "25AA02E48"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"write", HexFile("mine.hex", image)});
    ASSERT_EQ(RunWith(args), cli::kExitOk) << err_.str();
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + c.report + "\n")) << err_.str();
    EXPECT_NE(err_.str().find("データは一致しました。"), std::string::npos);
    EXPECT_EQ(Logged(kWrite), c.writes);
    EXPECT_EQ(Logged(kWrite, kBlock), 0) << "nothing sent into the block";
    EXPECT_EQ(ChipBytes(), image);
  }
}

TEST_F(CliPart, CompareTakesTheBlockAsTheChipsAndSaysItWasLeftOut) {
  const std::string port = Chip("25AA02UID");
  const Bytes chip = ChipBytes();
  Bytes otherId = chip;
  otherId[0xFD] ^= 0xFF;  // another chip's serial number
  Bytes below = otherId;
  below[0x40] ^= 0x01;
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> options;
    int status;
    bool leftOut;  // the line that the block was left out
    std::string difference;
  };
  const Case cases[] = {
      {"the same bytes", chip, {}, cli::kExitOk, false, ""},
      {"only the ID differs", otherId, {}, cli::kExitOk, true, ""},
      {"only the ID differs, --diff", otherId, {"--diff", "--color=never"}, cli::kExitOk, true, ""},
      // The comparison stops at the first difference, before the block.
      {"a byte below it too", below, {}, cli::kExitDiffers, false, "最初に異なるアドレス: 0x40"},
      {"a byte below it too, --diff", below, {"--diff", "--color=never"}, cli::kExitDiffers, true,
       "最初に異なるアドレス: 0x40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--port", port, "--chip", "25AA02UID", "compare"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(HexFile("c.hex", c.image));
    EXPECT_EQ(RunWith(args), c.status) << err_.str();
    EXPECT_EQ(err_.str().find("eep25-cli: 0xC0〜0xFF は 25AA02UID の書き換えられないブロックのため、比較から除きました"
                              "（ファイルとは 0xFD から異なります）。\n") != std::string::npos,
              c.leftOut)
        << err_.str();
    if (!c.difference.empty()) {
      EXPECT_NE(err_.str().find(c.difference), std::string::npos) << err_.str();
    }
    // The picture marks nothing in the block's rows.
    if (c.options.size() > 1) {
      std::istringstream picture(out_.str());
      int rows = 0;
      for (std::string line; std::getline(picture, line);) {
        if (!(line.starts_with("00C") || line.starts_with("00D") || line.starts_with("00E") || line.starts_with("00F")))
          continue;
        ++rows;
        EXPECT_EQ(line.find('*'), std::string::npos) << line;
      }
      EXPECT_EQ(rows, 4) << out_.str();
    }
  }
}

// The help's line of these parts names every row of the table, in its order
// (the manual pages and the completion are held to that line by
// cli_docs_check.sh).
TEST_F(CliPart, TheHelpNamesThePartsOfTheTable) {
  ASSERT_EQ(RunWith({"--help"}), cli::kExitOk);
  const std::string help = out_.str();
  const std::size_t line = help.find("工場で ID を書き込んだ型番: ");
  ASSERT_NE(line, std::string::npos) << help;
  const std::string listed = help.substr(line, help.find("（", line) - line);
  std::string expected = "工場で ID を書き込んだ型番: ";
  bool first = true;
  for (const PartRow& row : PartRows()) {
    if (!row.id) continue;
    expected += (first ? "" : "、") + std::string(row.number);
    first = false;
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(CliPart, ReadAndDumpReadTheBlockAsUsual) {
  const std::string port = Chip("25AA02E64");
  const Bytes chip = ChipBytes();
  const fs::path file = dir_ / "read.bin";
  ASSERT_EQ(RunWith({"--port", port, "--chip", "25AA02E64", "read", file.string()}), cli::kExitOk) << err_.str();
  EXPECT_EQ(FileBytes(file), chip);
  ASSERT_EQ(RunWith({"--port", port, "--chip", "25AA02E64", "dump"}), cli::kExitOk) << err_.str();
  char id[8];
  std::snprintf(id, sizeof id, "%02X", chip[0xF8]);
  EXPECT_NE(out_.str().find(id), std::string::npos);
}

}  // namespace
