// eep25's serprog client (serprog/) against the serprog firmware's real
// machine code on the bench, the simulated chip on PB2 and every wait on the
// bench's time: the handshake, chips of the family written, read back and
// compared through the engine and through eep25-cli, the batch, a chip that
// stays busy, and no chip at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "avrbench/firmware_bench.h"
#include "chips/chip_table.h"
#include "cli/cli.h"
#include "device/eeprom.h"
#include "device/family_ops.h"
#include "image/hex_file.h"
#include "messages/messages.h"
#include "serprog/protocol.h"
#include "serprog/serprog_bus.h"
#include "sim/chip_models.h"
#include "tests/avrbench/bench_fixture.h"
#include "tests/cli/cli_fixture.h"

namespace avrbench::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Board kSerprogBoards[] = {
    {"eep25-serprog-16mhz-1000000", 16000000, Wiring::InBand, 1000000},
    {"eep25-serprog-8mhz-115200", 8000000, Wiring::InBand, 115200},
};

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

class ClientOnFirmware : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    const Board& b = GetParam();
    const std::filesystem::path image = FirmwareImage(b.image);
    ASSERT_FALSE(image.empty()) << "firmware image " << b.image << " was not built";
    bench_ = std::make_unique<FirmwareBench>(BenchConfig{image, b.clockHz, b.wiring, b.lineBaud});
    ASSERT_TRUE(bench_->Ok()) << bench_->Error();
  }
  void TearDown() override { bus_.reset(); }

  ::testing::AssertionResult Open() {
    serprog::HandshakeResult why;
    bus_ = serprog::OpenSerprogBus(OpenBenchPort(*bench_), std::nullopt, *bench_, &why);
    if (bus_ == nullptr) return ::testing::AssertionFailure() << "handshake failed: " << static_cast<int>(why.failure);
    return ::testing::AssertionSuccess();
  }
  void SelectModel(const char* name) { bench_->Chip().SetModel(*sim::FindChipModel(name)); }

  std::unique_ptr<FirmwareBench> bench_;
  std::unique_ptr<serprog::SerprogBus> bus_;
};

TEST_P(ClientOnFirmware, TheHandshakeLearnsTheFirmware) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(bus_->Info().name, "eep25-serprog");
  EXPECT_EQ(bus_->Info().streamBuffer, 255);
  EXPECT_TRUE(bus_->Info().commands.Offers(serprog::kCmdPollWip));
  EXPECT_TRUE(bus_->Info().commands.Offers(serprog::kCmdSpiOp));
}

TEST_P(ClientOnFirmware, ChipsAreWrittenReadBackAndComparedThroughTheEngine) {
  unsigned seed = 1;
  for (const char* name : {"25x010", "25x040", "25x640"}) {
    SCOPED_TRACE(name);
    SelectModel(name);
    ASSERT_TRUE(Open());
    const ChipProfile profile(GeometryOf(*FindChipType(name)));
    const Bytes image = Random(bench_->Chip().Size(), seed++);
    ASSERT_EQ(ProbeChip(*bus_).answer, ProbeResult::Answer::Answered);
    ASSERT_EQ(WritePlanned(*bus_, profile, image, PlanWrite(profile, bus_->FrameLimit(), image, std::nullopt)).link, LinkResult::Ok);
    Bytes back(image.size());
    ASSERT_EQ(ReadWholeChip(*bus_, profile, back), LinkResult::Ok);
    EXPECT_EQ(back, image);
    const CompareResult compared = CompareWholeChip(*bus_, profile, image);
    EXPECT_EQ(compared.link, LinkResult::Ok);
    EXPECT_TRUE(compared.equal);
    const auto held = bench_->Chip().Bytes();
    EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
    EXPECT_EQ(bench_->Overruns(), 0);
    bus_.reset();
  }
}

TEST_P(ClientOnFirmware, TheBatchReadsTheWholeChipAsOneStreamAndPollsAWrite) {
  SelectModel("25x640");
  const Bytes image = Random(8192, 9);
  ASSERT_TRUE(bench_->Chip().SetBytes(image));
  ASSERT_TRUE(Open());
  Bytes back(image.size());
  std::vector<std::array<std::uint8_t, 3>> heads;
  std::vector<serprog::SerprogBus::Operation> ops;
  for (int a = 0; a < 8192; a += 256) heads.push_back({kRead, static_cast<std::uint8_t>(a >> 8), 0});
  for (std::size_t i = 0; i < heads.size(); ++i) ops.push_back({heads[i], std::span<std::uint8_t>(back).subspan(i * 256, 256)});
  ASSERT_EQ(bus_->Stream(ops), LinkResult::Ok);
  ASSERT_EQ(bus_->Settle(), LinkResult::Ok);
  EXPECT_EQ(back, image);

  const std::uint8_t wren[] = {kWren};
  const std::uint8_t write[] = {kWrite, 0x01, 0x00, 0xA5, 0x5A};
  const serprog::SerprogBus::Operation page[] = {{wren, {}}, {write, {}}};
  ASSERT_EQ(bus_->Stream(page), LinkResult::Ok);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(bus_->PollWhileBusy(&status, kBusyBound), LinkResult::Ok);
  EXPECT_EQ(status & kStatusBusy, 0);
  EXPECT_EQ(bench_->Chip().Bytes()[0x100], 0xA5);
  EXPECT_EQ(bench_->Chip().Bytes()[0x101], 0x5A);
  EXPECT_EQ(bench_->Overruns(), 0);
}

TEST_P(ClientOnFirmware, TheBatchStreamsAWholeWriteWithTheFirmwaresPoll) {
  SelectModel("25x020");
  bench_->Chip().SetPageSize(16);
  ASSERT_TRUE(Open());
  const Bytes image = Random(256, 12);
  const std::uint8_t wren[] = {kWren};
  std::vector<Bytes> writes;
  for (std::size_t a = 0; a < image.size(); a += 16) {
    Bytes write{kWrite, static_cast<std::uint8_t>(a)};
    write.insert(write.end(), image.begin() + static_cast<long>(a), image.begin() + static_cast<long>(a + 16));
    writes.push_back(std::move(write));
  }
  for (const Bytes& write : writes) {
    const serprog::SerprogBus::Operation ops[] = {{wren, {}}, {write, {}}};
    ASSERT_EQ(bus_->Stream(ops), LinkResult::Ok);
    ASSERT_EQ(bus_->StreamCycleWait(), LinkResult::Ok);
  }
  ASSERT_EQ(bus_->Settle(), LinkResult::Ok);
  const auto held = bench_->Chip().Bytes();
  EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
  EXPECT_EQ(bench_->Overruns(), 0);
}

TEST_P(ClientOnFirmware, AChipThatStaysBusyAndNoChipAreTheEnginesResults) {
  ASSERT_TRUE(Open());
  bench_->Chip().SetStuckBusy(true);
  const std::uint8_t data[] = {0x12};
  EXPECT_EQ(WriteChipChunk(*bus_, WindowChipGeometry(), 0, data, 1), LinkResult::ChipBusy);
  bench_->Chip().SetStuckBusy(false);
  bench_->SetChipPresent(false);
  EXPECT_NE(ProbeChip(*bus_).answer, ProbeResult::Answer::Answered);
}

TEST_P(ClientOnFirmware, EepCliWritesReadsAndComparesThroughThePort) {
  using namespace cli_fixture;
  TempDir dir("eep25-serprog-firmware-");
  SelectModel("25x080");
  const Bytes image = Random(1024, 4);
  const fs::path in = dir / "in.hex";
  ASSERT_EQ(SaveHexFile(in, image.data(), static_cast<int>(image.size())), 1);
  const fs::path out = dir / "out.hex";
  cli::PortAccess access{[this](const std::string&, serial::OpenError* why) { return OpenBenchPort(*bench_, why); },
                         bench_.get(), nullptr};
  const auto run = [&access](std::vector<std::string> args, std::string* err) {
    std::ostringstream o, e;
    const int status = cli::RunCli(args, o, e, false, nullptr, {}, false, access);
    *err = e.str();
    return status;
  };
  std::string err;
  ASSERT_EQ(run({"--port", "serprog:bench", "--chip", "25x080", "write", in.string()}, &err), cli::kExitOk) << err;
  EXPECT_NE(err.find(messages::kDataMatched), std::string::npos) << err;
  ASSERT_EQ(run({"--port", "serprog:bench", "--chip", "25x080", "read", out.string()}, &err), cli::kExitOk) << err;
  EXPECT_EQ(FileBytes(out), FileBytes(in));
  EXPECT_EQ(run({"--port", "serprog:bench", "--chip", "25x080", "compare", in.string()}, &err), cli::kExitOk) << err;
}

INSTANTIATE_TEST_SUITE_P(Boards, ClientOnFirmware, ::testing::ValuesIn(kSerprogBoards), BoardName);

}  // namespace
}  // namespace avrbench::testing
