// eep25-cli asked to stop part-way (what its signal handlers do), in-process
// against the in-memory simulated chip on a fake clock: the transaction that
// runs is finished, no later one is sent, the port is closed, no file is
// half-made, and the message says what the chip and the files hold now.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/messages.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/text_parts.h"

namespace {

using namespace cli_fixture;

class CliStop : public CliFixture {
 protected:
  CliStop() : CliFixture("eep25-cli-stop-") {}

  void SetUp() override {
    CliFixture::SetUp();
    sim::ResetSimulators();
    bridge_.SetClock(clock_);
  }

  // The frames of one kind sent so far (READ 0x03, WRITE 0x02, ...).
  int FramesOf(std::uint8_t code) const {
    return static_cast<int>(std::count_if(bridge_.Log().begin(), bridge_.Log().end(), [code](const sim::Selection& s) {
      return s.selected && !s.in.empty() && s.in[0] == code;
    }));
  }

  // A stop request that turns to `signal` once `when` says so (it is asked
  // before every transaction, so `when` sees what the line has carried).
  cli::StopRequest StopWhen(int signal, std::function<bool()> when) {
    return [signal, when = std::move(when), stopped = false]() mutable {
      if (!stopped) stopped = when();
      return stopped ? signal : 0;
    };
  }

  int Run(std::vector<std::string> args, const cli::StopRequest& stop) { return RunWith(args, false, nullptr, stop); }

  std::vector<fs::path> Entries() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  sim::Bridge& bridge_ = sim::InMemoryBridge();
};

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x02;

TEST_F(CliStop, AStoppedReadSendsNoMoreFramesAndShowsOrSavesNothing) {
  struct Case {
    std::string name;
    std::string command;
    int signal;
    int readsBeforeStop;  // READ frames on the line when the stop comes
    std::string says;
  };
  // After the probe, read and dump read the chip twice in READs of 62
  // bytes (five a pass), compare once.
  const std::vector<Case> cases = {
      {"dump, Ctrl+C during the probe", "dump", SIGINT, 0, "一覧は表示していません"},
      {"dump, Ctrl+C during the third READ", "dump", SIGINT, 3, "読み出しの途中で止めました"},
      {"dump, SIGTERM in the second reading", "dump", SIGTERM, 7, "一覧は表示していません"},
      {"read, during the last READ", "read", SIGINT, 10, "すべて読み出しましたが"},
      {"read, part-way", "read", SIGTERM, 4, "読み出しの途中で止めました"},
      {"compare, part-way", "compare", SIGINT, 2, "比較の途中で止めました"},
  };
  const fs::path image = dir_ / "image.hex";
  ASSERT_EQ(SaveHexFile(image, Erased().data(), ImageSize), 1);
  const std::string imageText = FileText(image);
  const fs::path kept = dir_ / "kept.hex";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.ClearLog();
    {
      std::ofstream(kept, std::ios::binary) << "an older file\n";
    }
    std::vector<std::string> args = {"--port", "sim", c.command};
    if (c.command == "read") args.push_back(kept.string());
    if (c.command == "compare") args.push_back(image.string());
    const int status = Run(args, StopWhen(c.signal, [&] { return FramesOf(kRead) >= c.readsBeforeStop; }));

    EXPECT_EQ(status, 128 + c.signal);
    EXPECT_EQ(FramesOf(kRead), c.readsBeforeStop) << "a frame went out after the stop";
    EXPECT_FALSE(bridge_.IsOpen());
    EXPECT_EQ(out_.str(), "");
    const std::string err = err_.str();
    EXPECT_TRUE(err.starts_with("eep25-cli: 中断しました（" +
                                std::string(c.signal == SIGINT ? "SIGINT、Ctrl+C" : "SIGTERM") + "）。\n"))
        << err;
    EXPECT_TRUE(Contains(err, c.says)) << err;
    EXPECT_EQ(FileText(kept), "an older file\n");
    EXPECT_EQ(FileText(image), imageText);
    EXPECT_EQ(Entries(), (std::vector<fs::path>{"image.hex", "kept.hex"})) << "a temporary file was left";
  }
}

TEST_F(CliStop, AStoppedWriteSaysUpToWhereTheChipHoldsTheNewBytes) {
  struct Case {
    std::string name;
    int writesBeforeStop;  // WRITE frames on the line when the stop comes
    bool verify;
    int held;      // the chip holds the new image in 0 to held - 1 before the write
    int newBytes;  // and in 0 to newBytes - 1 after it
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  // 64 chunks of 4 bytes; those the chip holds already are left out.
  const std::vector<Case> cases = {
      {"during the probe", 0, true, 0, 0, {"チップのデータは書き換えていません"}, {"0x00〜"}},
      // The chunk whose WRITE has gone is polled to its end, then no more.
      {"during the third chunk", 3, true, 0, 12,
       {"書き込む 64 ブロック中 3 ブロックを書き込んだところで止めました", "0x00〜0x0B には新しいデータ",
        "0x0C 以降は書き込んでいないので、元のまま"},
       {"分かりません"}},
      // Below the first chunk not written, the chip holds the new image,
      // also where it held it before.
      {"during the third chunk, the first half held already", 3, true, 128, 140,
       {"書き込む 32 ブロック中 3 ブロック", "0x00〜0x8B には新しいデータ", "0x8C 以降"}, {}},
      // Nothing is left to refuse: the write is whole, and the run says so.
      {"during the last chunk", 64, false, 0, 256, {"すでに終わっていました"}, {"止めました"}},
      {"during the check after the write", 64, true, 0, 256, {"書き込みは終わりましたが", "照合の途中"}, {}},
  };
  const Image pattern = Pattern();
  const fs::path file = dir_ / "in.hex";
  ASSERT_EQ(SaveHexFile(file, pattern.data(), ImageSize), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image before = Erased();
    std::copy_n(pattern.begin(), c.held, before.begin());
    bridge_.Chip().SetContents(before);
    bridge_.ClearLog();
    std::vector<std::string> args = {"--port", "sim", "write"};
    if (!c.verify) args.push_back("--no-verify");
    args.push_back(file.string());
    // For the check after the write: stop once it has read its first block
    // (the write itself began with one reading of what the chip holds).
    const bool duringCheck = c.verify && c.writesBeforeStop == 64;
    const int status = Run(args, StopWhen(SIGINT, [&] {
                             if (duringCheck) return FramesOf(kWrite) == 64 && FramesOf(kRead) >= 6;
                             return FramesOf(kWrite) >= c.writesBeforeStop;
                           }));

    EXPECT_EQ(status, cli::kExitInterrupted);
    EXPECT_EQ(FramesOf(kWrite), c.writesBeforeStop);
    if (duringCheck) {
      EXPECT_EQ(FramesOf(kRead), 6);
    }
    EXPECT_FALSE(bridge_.IsOpen());
    const sim::Eeprom::Memory chip = bridge_.Chip().Contents();
    for (int a = 0; a < ImageSize; ++a) {
      const auto i = static_cast<std::size_t>(a);
      ASSERT_EQ(chip[i], a < c.newBytes ? pattern[i] : ErasedByte) << "at address " << a;
    }
    const std::string err = err_.str();
    EXPECT_TRUE(Contains(err, "eep25-cli: 中断しました（SIGINT、Ctrl+C）。\n")) << err;
    support::ExpectParts(err, c.says, c.saysNot);
  }
}

// With --chip the write counts pages ("32 ページ中 … ページを書き込みました"),
// and so does the message of a write stopped part-way.
TEST_F(CliStop, AStoppedWriteOfANamedChipCountsPagesAsItsReportDoes) {
  const fs::path file = dir_ / "in.hex";
  const Image pattern = Pattern();
  ASSERT_EQ(SaveHexFile(file, pattern.data(), ImageSize), 1);
  bridge_.Chip().SetContents(Erased());
  bridge_.ClearLog();
  const int status = Run({"--port", "sim", "--chip", "25x020", "write", file.string()},
                         StopWhen(SIGINT, [&] { return FramesOf(kWrite) >= 3; }));
  EXPECT_EQ(status, cli::kExitInterrupted);
  const std::string err = err_.str();
  EXPECT_TRUE(Contains(err, "書き込む 32 ページ中 3 ページを書き込んだところで止めました。")) << err;
  EXPECT_TRUE(Contains(err, "0x00〜0x17 には新しいデータ")) << err;
  EXPECT_FALSE(Contains(err, "ブロック")) << err;
}

// A write that fails part-way (no stop asked for) says what the chip holds
// in the words of a stopped one. The fault is set on the bridge from the
// stop request, which is asked before every transaction and never says stop.
TEST_F(CliStop, AWriteThatFailsPartWaySaysWhatTheChipHolds) {
  struct Case {
    std::string name;
    sim::Faults faults;
    std::function<bool()> when;  // the fault comes once this holds
    const char* fixed;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  const std::vector<Case> cases = {
      // Three chunks were written whole; the fourth failed at its WREN, but
      // a failed chunk cannot tell how far it got.
      {"the bridge gone after the third chunk", sim::Faults{.noReply = true}, [&] { return FramesOf(kWrite) >= 3; },
       messages::kCommunicationFailed,
       {"書き込む 64 ブロック中 3 ブロックを書き込んだところで失敗しました。", "0x00〜0x0B には新しいデータ",
        "0x0C〜0x0F は書き込みの途中で転送が終わったため、どちらのデータか分かりません",
        "それより後は書き込んでいないので、元のままです"},
       {"止めました", "中断しました"}},
      // The sixth chunk's write cycle never ends.
      {"a chip that stays busy after the fifth chunk", sim::Faults{.stuckBusy = true},
       [&] { return FramesOf(kWrite) >= 5; }, messages::kWriteNotCompleted,
       {"書き込む 64 ブロック中 5 ブロックを書き込んだところで失敗しました。", "0x00〜0x13 には新しいデータ", "0x14〜0x17 は"},
       {"止めました"}},
      {"the bridge gone during the check", sim::Faults{.noReply = true},
       [&] { return FramesOf(kWrite) == 64 && FramesOf(kRead) >= 6; }, messages::kCommunicationFailed,
       {"64 ブロック中 64 ブロックを書き込みました。", "書き込みは終わりましたが、書き込み後の照合が途中で失敗しました。"},
       {"書き込む 64 ブロック中"}},
      // Before any chunk: nothing is said of chunks.
      {"the bridge gone during the probe", sim::Faults{.noReply = true}, [] { return true; },
       messages::kCommunicationFailed, {}, {"ブロック中", "書き換えていません", "照合"}},
  };
  const Image pattern = Pattern();
  const fs::path file = dir_ / "in.hex";
  ASSERT_EQ(SaveHexFile(file, pattern.data(), ImageSize), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.SetFaults({});
    bridge_.Chip().SetContents(Erased());
    bridge_.Chip().SetStatus(0x00);
    bridge_.ClearLog();
    bool faulty = false;
    const int status = Run({"--port", "sim", "write", file.string()}, [&] {
      if (!faulty && c.when()) {
        bridge_.SetFaults(c.faults);
        faulty = true;
      }
      return 0;
    });
    bridge_.SetFaults({});
    const std::string err = err_.str();
    EXPECT_EQ(status, cli::kExitLinkFailed) << err;
    EXPECT_TRUE(Contains(err, std::string("eep25-cli: ") + c.fixed + "\n")) << err;
    support::ExpectParts(err, c.says, c.saysNot);
    EXPECT_FALSE(bridge_.IsOpen());
  }
}

TEST_F(CliStop, AWriteStoppedWhileClearingProtectionSaysNoDataWasRewritten) {
  // The whole chip protected (BP1:BP0 = 11) and --unprotect: after the
  // probe and the reading of what the chip holds (five READs), the stop
  // comes before the WREN of the status write, or while its cycle runs.
  struct Case {
    std::string name;
    std::function<bool()> when;
    std::uint8_t statusAfter;  // BP1:BP0 as the chip is left
  };
  const std::vector<Case> cases = {
      {"before the status write", [&] { return FramesOf(kRead) >= 5; }, 0x0C},
      {"during the status write's cycle", [&] { return FramesOf(0x01) >= 1; }, 0x00},
  };
  const Image pattern = Pattern();
  const fs::path file = dir_ / "in.hex";
  ASSERT_EQ(SaveHexFile(file, pattern.data(), ImageSize), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    bridge_.Chip().SetContents(Erased());
    bridge_.Chip().SetStatus(0x0C);
    bridge_.ClearLog();
    const int status = Run({"--port", "sim", "write", "--unprotect", file.string()}, StopWhen(SIGINT, c.when));

    EXPECT_EQ(status, cli::kExitInterrupted);
    EXPECT_EQ(FramesOf(kWrite), 0);
    EXPECT_FALSE(bridge_.IsOpen());
    EXPECT_EQ(bridge_.Chip().Contents(), Erased());
    EXPECT_EQ(bridge_.Chip().Status() & 0x0C, c.statusAfter);
    const std::string err = err_.str();
    EXPECT_TRUE(Contains(err, "チップのデータは書き換えていません")) << err;
    EXPECT_FALSE(Contains(err, "分かりません")) << err;
    EXPECT_FALSE(Contains(err, "ブロック中")) << err;
  }
}

TEST_F(CliStop, AStopAfterTheLastTransactionStillEndsTheRunAsStopped) {
  bridge_.Chip().SetContents(Erased());
  // Asked for only once both readings are in: nothing is left to refuse.
  const int status = Run({"--port", "sim", "dump"}, StopWhen(SIGTERM, [&] { return FramesOf(kRead) >= 10; }));
  EXPECT_EQ(status, cli::kExitTerminated);
  const std::string listing = out_.str();
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 16) << "the listing was complete";
  EXPECT_TRUE(Contains(err_.str(), "すでに終わっていました")) << err_.str();
}

TEST_F(CliStop, WithoutAStopTheRunGoesOnAndTheLinkForgetsTheRequest) {
  bridge_.Chip().SetContents(Erased());
  int asked = 0;
  EXPECT_EQ(Run({"--port", "sim", "dump"}, [&] {
              ++asked;
              return 0;
            }),
            cli::kExitOk);
  EXPECT_GE(asked, 16) << "the request was asked before every transaction";
  EXPECT_EQ(err_.str(), "");
  // The run's request went with its bus: a bus opened after the run is
  // never refused.
  DtrBridge bus(ports::OpenSerialPort("sim"), clock_);
  std::uint8_t frame[2] = {0x05, 0xFF};
  EXPECT_EQ(bus.Transfer(frame, 2), LinkResult::Ok);
}

}  // namespace
