// eep25-cli and files that do not fit the chip, in-process against simulated
// chips on a fake clock: HEX data past the chip's last address is refused by
// write and compare (the highest address and the chip's size named, nothing
// sent to the chip) unless --force, which uses what fits; standard input is
// read only as far as a file for the chip can reach, and a stop request ends
// the reading. Also a status of 0xFF under --no-probe, told as no chip, and
// --port, --chip and --page given twice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "messages/messages.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/endless_stream.h"

namespace {

using namespace cli_fixture;

// One Intel HEX record of `type` at `address` with `data`, and its line end.
std::string Record(int type, int address, const Bytes& data) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address & 0xFFFF), static_cast<unsigned>(type));
  std::string line = head;
  unsigned sum = static_cast<unsigned>(data.size()) + ((address >> 8) & 0xFF) + (address & 0xFF) +
                 static_cast<unsigned>(type);
  for (const std::uint8_t b : data) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
    sum += b;
  }
  char check[4];
  std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + check + "\n";
}
std::string Data(int address, const Bytes& data) { return Record(0x00, address, data); }
std::string Linear(int upper) {
  return Record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}
const std::string kEnd = ":00000001FF\n";

constexpr std::uint8_t kWrite = 0x02;

class CliFit : public CliFixture {
 protected:
  CliFit() : CliFixture("eep25-cli-fit-") {}

  // The simulated chip `model` in memory ("" for the window's chip).
  std::string Chip(const std::string& model) {
    const std::string port = model.empty() ? "sim" : "sim:" + model;
    bridge_ = sim::BridgeNamed(port);
    EXPECT_NE(bridge_, nullptr);
    bridge_->SetClock(clock_);
    return port;
  }
  Bytes ChipBytes() const { return Bytes(bridge_->Chip().Bytes().begin(), bridge_->Chip().Bytes().end()); }
  int Run(const std::vector<std::string>& args, std::istream* in = nullptr, const cli::StopRequest& stop = {}) {
    if (bridge_ != nullptr) bridge_->ClearLog();
    return RunWith(args, false, in, stop);
  }
  bool Written() const {
    return std::any_of(bridge_->Log().begin(), bridge_->Log().end(),
                       [](const sim::Selection& s) { return s.selected && !s.in.empty() && s.in[0] == kWrite; });
  }

  sim::Bridge* bridge_ = nullptr;
};

TEST_F(CliFit, DataPastTheChipIsRefusedUnlessForced) {
  struct Case {
    const char* name;
    std::string model;  // "" for the window's chip
    std::string text;
    std::string says;  // the highest address and the chip
  };
  std::string twice;  // 512 bytes of data for a 256-byte chip
  for (int a = 0; a < 512; a += 16) twice += Data(a, Bytes(16, static_cast<std::uint8_t>(a >> 4)));
  const Case cases[] = {
      {"a record at 0x0100 on the 256-byte chip", "", Data(0x00, {0x41}) + Data(0x100, {0xAA}) + kEnd,
       "（最も大きいアドレス 0x100、チップは 256 バイトで、最後のアドレスは 0xFF）"},
      {"512 bytes for 256", "", twice + kEnd, "（最も大きいアドレス 0x1FF、チップは 256 バイト"},
      {"a record across the end", "", Data(0xF8, Bytes(16, 0x33)) + kEnd, "（最も大きいアドレス 0x107、"},
      {"an extended address past 128 KiB", "25x1024", Data(0x00, {0x41}) + Linear(0x0002) + Data(0x0000, {0xAA}) + kEnd,
       "（最も大きいアドレス 0x20000、チップは 131072 バイトで、最後のアドレスは 0x1FFFF）"},
      {"the 128-byte chip", "25x010", Data(0x00, {0x41}) + Data(0x80, Bytes(16, 0x5A)) + kEnd,
       "（最も大きいアドレス 0x8F、チップは 128 バイトで、最後のアドレスは 0x7F）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ResetSimulators();
    const std::string port = Chip(c.model);
    const Bytes before = ChipBytes();
    const fs::path file = dir_ / "beyond.hex";
    WriteWhole(file, c.text);
    std::vector<std::string> args = {"--port", port};
    if (!c.model.empty()) args.insert(args.end(), {"--chip", c.model});
    for (const std::string command : {"write", "compare"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> run = args;
      run.insert(run.end(), {command, file.string()});
      EXPECT_EQ(Run(run), cli::kExitFileFailed);
      const std::string first = command == "write" ? messages::kWriteRefused : messages::kCompareRefused;
      EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + first + "\nファイル: " + file.string() + "\n")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "--force を付けると")) << err_.str();
      EXPECT_FALSE(Contains(err_.str(), messages::kDataMatched)) << err_.str();
      EXPECT_TRUE(bridge_->Log().empty()) << "the port was opened for a file that was refused";
      EXPECT_EQ(ChipBytes(), before);
    }

    // --force: what fits is written, the rest told and left out; compare
    // then finds the chip holds what fits.
    std::vector<std::string> forced = args;
    forced.insert(forced.end(), {"--force", "write", file.string()});
    EXPECT_EQ(Run(forced), cli::kExitOk) << err_.str();
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kDataPastEndIgnored + "\n")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), messages::kDataMatched)) << err_.str();
    Bytes fits(before.size(), ErasedByte);
    LoadHexText(c.text.data(), c.text.size(), fits.data(), static_cast<int>(fits.size()));
    EXPECT_EQ(ChipBytes(), fits);
    forced[forced.size() - 2] = "compare";
    EXPECT_EQ(Run(forced), cli::kExitOk) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), messages::kDataPastEndIgnored)) << err_.str();
  }
}

TEST_F(CliFit, DataUpToTheLastAddressIsTaken) {
  const std::string port = Chip("");
  const fs::path file = dir_ / "fits.hex";
  WriteWhole(file, Data(0xF0, Bytes(16, 0x77)) + kEnd);
  EXPECT_EQ(Run({"--port", port, "write", file.string()}), cli::kExitOk) << err_.str();
  EXPECT_FALSE(Contains(err_.str(), "収まらない")) << err_.str();
  EXPECT_EQ(ChipBytes()[0xFF], 0x77);
}

using support::EndlessBuf;

TEST_F(CliFit, StandardInputThatNeverEndsIsRefusedOnItsOwn) {
  struct Case {
    const char* name;
    std::string format;
    std::string line;  // repeated without end
    std::vector<std::string> options;
    std::string says;
    std::int64_t mostRead;  // bytes taken from the stream, at most
  };
  const std::int64_t kHexBound = std::int64_t{64} << 20;
  const Case cases[] = {
      {"zero bytes as a binary image", "bin", "", {}, "（ファイル 256 バイトより大きい、チップ 256 バイト）", 2 * 4096},
      {"zero bytes as HEX", "hex", "", {}, "64 MiB を超えても終わらないため", kHexBound + 2 * 65536},
      {"records inside the chip", "hex", Data(0x10, {0x41}), {}, "64 MiB を超えても", kHexBound + 2 * 65536},
      {"records past the chip", "hex", Data(0x100, {0xAA}), {}, "標準入力は、そのデータのところで読むのをやめました",
       2 * 65536},
      {"records past the chip, --force", "hex", Data(0x100, {0xAA}), {"--force"}, "64 MiB を超えても",
       kHexBound + 2 * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = Chip("");
    for (const std::string command : {"write", "compare"}) {
      SCOPED_TRACE(command);
      EndlessBuf endless(c.line);
      std::istream in(&endless);
      std::vector<std::string> args = {"--port", port, "--format", c.format};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {command, "-"});
      EXPECT_EQ(Run(args, &in), cli::kExitFileFailed);
      EXPECT_TRUE(Contains(err_.str(), "ファイル: 標準入力\n")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
      EXPECT_LE(endless.Taken(), c.mostRead);
      EXPECT_TRUE(bridge_->Log().empty());
    }
  }
}

TEST_F(CliFit, AStopRequestEndsTheReadingOfStandardInput) {
  for (const std::string format : {"bin", "hex"}) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(format + " " + std::to_string(signal));
      // 128 KiB, so that a binary stream is read for a while first.
      const std::string port = Chip("25x1024");
      EndlessBuf endless(format == "hex" ? Data(0x10, {0x41}) : "");
      std::istream in(&endless);
      int asked = 0;
      const int status = Run({"--port", port, "--chip", "25x1024", "--format", format, "write", "-"}, &in,
                             [&] { return ++asked > 3 ? signal : 0; });
      EXPECT_EQ(status, 128 + signal);
      EXPECT_TRUE(Contains(err_.str(), messages::kStoppedWhileLoading)) << err_.str();
      EXPECT_FALSE(Contains(err_.str(), messages::kFileReadFailed)) << err_.str();
      EXPECT_TRUE(bridge_->Log().empty()) << "the chip was touched after the stop";
      // Without the stop a binary stream is read to 128 KiB + 1, a HEX one to 64 MiB.
      EXPECT_LT(endless.Taken(), format == "hex" ? 4 * 65536 : 131072) << "read on after the stop";
    }
  }
}

TEST_F(CliFit, AStatusOfAllOnesWithoutTheProbeIsNoChipNotProtection) {
  const Image pattern = Pattern();
  const fs::path file = dir_ / "in.hex";
  ASSERT_EQ(SaveHexFile(file, pattern.data(), ImageSize), 1);
  struct Case {
    const char* name;
    std::uint8_t status;  // the chip's status, when there is a chip
    bool noChip;
    const char* fixed;
    std::string says;
    std::string saysNot;
  };
  const Case cases[] = {
      {"no chip, MISO high", 0x00, true, messages::kCommunicationFailed, "ステータスレジスタが 0xFF に読めました。",
       "ブロック保護"},
      // A chip that is protected throughout still says so.
      {"a chip with BP1:BP0 = 11", 0x0C, false, messages::kWriteNotCompleted, "BP1:BP0 = 11", "0xFF に読めました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ResetSimulators();
    const std::string port = Chip("");
    bridge_->Chip().SetStatus(c.status);
    if (c.noChip) bridge_->SetFaults(sim::Faults{.noChip = 0xFF});
    EXPECT_EQ(Run({"--port", port, "--no-probe", "write", file.string()}), cli::kExitLinkFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + c.fixed + "\n")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
    EXPECT_FALSE(Contains(err_.str(), c.saysNot)) << err_.str();
    EXPECT_FALSE(Contains(err_.str(), messages::kWriteNotCompleted) && c.noChip) << err_.str();
    EXPECT_FALSE(Written());
    EXPECT_FALSE(bridge_->IsOpen());
  }
}

TEST_F(CliFit, APortChipOrPageGivenTwiceIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
  };
  const Case cases[] = {
      {{"--port", "sim", "--port", "sim:25x010", "dump"}, "--port"},
      {{"--port=sim", "--port", "sim", "dump"}, "--port"},
      {{"--chip", "25x010", "--chip", "25x020", "dump"}, "--chip"},
      {{"--chip", "25x010", "--chip=25x010", "dump"}, "--chip"},
      {{"--chip", "25x640", "--page", "32", "--page", "64", "dump"}, "--page"},
      {{"dump", "--page=8", "--page=8"}, "--page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    sim::ResetSimulators();
    Chip("");
    EXPECT_EQ(Run(c.args), cli::kExitUsage);
    EXPECT_TRUE(err_.str().starts_with("eep25-cli: " + c.option + " が 2 回以上指定されています。")) << err_.str();
    EXPECT_TRUE(bridge_->Log().empty());
    EXPECT_EQ(out_.str(), "");
  }
  // Once each is as before.
  EXPECT_EQ(Run({"--port", "sim", "--chip", "25x020", "--page", "8", "dump"}), cli::kExitOk) << err_.str();
}

}  // namespace
