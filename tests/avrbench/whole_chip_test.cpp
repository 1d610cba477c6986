// The whole chip through the real bridge firmware on an emulated ATmega328P:
// the link, the EEPROM instructions and the whole-chip operations against
// machine code, on both wirings, both clocks and both line speeds, and the
// faults a user meets with a real bridge.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "device/chip_ops.h"
#include "device/dtr_bridge.h"
#include "messages/messages.h"
#include "tests/avrbench/bench_fixture.h"
#include "tests/support/images.h"

namespace avrbench::testing {
namespace {

using Image = std::array<std::uint8_t, ChipSize>;

Image RandomImage(std::uint32_t seed) { return support::Random<Image>(seed); }

class WholeChipOnFirmware : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override { ASSERT_TRUE(link_.Start(GetParam())); }
  BenchLink link_;
};

TEST_P(WholeChipOnFirmware, RandomImageIsWrittenReadBackAndCompared) {
  FirmwareBench& bench = link_.Bench();
  const Image image = RandomImage(0x25u + GetParam().lineBaud);
  ASSERT_TRUE(link_.Open());
  DtrBridge& bus = link_.Bus();

  int lastProgress = 0;
  ASSERT_EQ(WriteChip(bus, image, [&](int written) { lastProgress = written; }), LinkResult::Ok);
  EXPECT_EQ(lastProgress, ChipSize);
  EXPECT_EQ(bench.Chip().Contents(), image) << "the chip holds what was written";

  Image read;
  read.fill(0x00);
  ASSERT_EQ(ReadChip(bus, read), LinkResult::Ok);
  EXPECT_EQ(read, image);

  CompareResult same = CompareChip(bus, image);
  EXPECT_EQ(same.link, LinkResult::Ok);
  EXPECT_TRUE(same.equal);

  Image changed = image;
  changed[0xA7] = static_cast<std::uint8_t>(changed[0xA7] ^ 0x10);
  CompareResult differs = CompareChip(bus, changed);
  EXPECT_EQ(differs.link, LinkResult::Ok);
  EXPECT_FALSE(differs.equal);
  EXPECT_EQ(differs.address, 0xA7);
  EXPECT_EQ(differs.chipByte, image[0xA7]);
  EXPECT_EQ(differs.imageByte, changed[0xA7]);

  EXPECT_EQ(bench.Overruns(), 0);
  EXPECT_EQ(bench.FramingErrors(), 0);
  link_.Close();
  EXPECT_FALSE(bench.ChipSelected()) << "closing the port deselects the chip";
}

TEST_P(WholeChipOnFirmware, NoChipReadsErasedAndAWriteNeverFinishes) {
  FirmwareBench& bench = link_.Bench();
  bench.SetChipPresent(false);
  ASSERT_TRUE(link_.Open());
  DtrBridge& bus = link_.Bus();
  Image read;
  read.fill(0x00);
  ASSERT_EQ(ReadChip(bus, read), LinkResult::Ok);
  Image erased;
  erased.fill(0xFF);
  EXPECT_EQ(read, erased) << "MISO's pull-up reads 0xFF";
  EXPECT_EQ(WriteChip(bus, RandomImage(1)), LinkResult::ChipBusy) << "a status of 0xFF is a write in progress";
}

TEST_P(WholeChipOnFirmware, AChipThatStaysBusyStopsTheWriteAtTheFirstBlock) {
  FirmwareBench& bench = link_.Bench();
  bench.Chip().SetStuckBusy(true);
  ASSERT_TRUE(link_.Open());
  DtrBridge& bus = link_.Bus();
  int blocks = 0;
  EXPECT_EQ(WriteChip(bus, RandomImage(2), [&](int) { ++blocks; }), LinkResult::ChipBusy);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(bus.LastFailure().result, LinkResult::ChipBusy);
  EXPECT_EQ(messages::LinkFailureText(LinkResult::ChipBusy), std::string(messages::kWriteNotCompleted));
}

// Older 25-series parts take less than 4 MHz at their lowest voltage; every
// image the package ships clocks the chip at 1 MHz, on either board.
TEST_P(WholeChipOnFirmware, TheChipIsClockedAtOneMegahertz) {
  FirmwareBench& bench = link_.Bench();
  ASSERT_TRUE(link_.Open());
  Image read;
  ASSERT_EQ(ReadChip(link_.Bus(), read), LinkResult::Ok);
  EXPECT_EQ(bench.FirmwareSpiHz(), 1000000u);
}

INSTANTIATE_TEST_SUITE_P(Boards, WholeChipOnFirmware, ::testing::ValuesIn(kBoards),
                         BoardName);

// A bridge that cannot serve its line: built for another speed, or too slow
// for the speed it was built for.
struct Mismatch {
  const char* name;
  Board board;
  bool overruns;  // the bench sees the AVR's receiver overrun
};

class BridgeThatCannotServeItsLine : public ::testing::TestWithParam<Mismatch> {
 protected:
  void SetUp() override { ASSERT_TRUE(link_.Start(GetParam().board)); }
  BenchLink link_;
};

TEST_P(BridgeThatCannotServeItsLine, ReadFailsAndSaysWhy) {
  FirmwareBench& bench = link_.Bench();
  bench.Chip().SetContents(RandomImage(3));
  ASSERT_TRUE(link_.Open());
  DtrBridge& bus = link_.Bus();
  Image read;
  read.fill(0x5A);
  const Image before = read;
  const LinkResult result = ReadChip(bus, read);
  EXPECT_NE(result, LinkResult::Ok);
  EXPECT_EQ(read, before) << "a failed read leaves the image alone";
  const LinkFailure failure = bus.LastFailure();
  EXPECT_EQ(failure.result, result);
  EXPECT_EQ(failure.expected, ReadBlockSize + 2);
  EXPECT_LT(failure.received, failure.expected);
  if (GetParam().overruns) {
    EXPECT_GT(bench.Overruns(), 0) << "the firmware fell behind its line";
  } else {
    EXPECT_EQ(bench.Overruns(), 0);
    const std::string why = messages::DescribeLinkFailure(failure);
    EXPECT_NE(why.find("stty"), std::string::npos) << why;
  }
}

const Mismatch kMismatches[] = {
    {"FirmwareAt9600LineAt115200", {"eep25-bridge-direct-16mhz-9600", 16000000, Wiring::Direct, 115200}, false},
    {"FirmwareAt115200LineAt9600", {"eep25-bridge-pd2-16mhz-115200", 16000000, Wiring::Pd2, 9600}, false},
    {"SpiClockTooSlowForItsLine", {"eep25-bridge-slow-8mhz-115200", 8000000, Wiring::Direct, 115200}, true},
};

INSTANTIATE_TEST_SUITE_P(Mismatches, BridgeThatCannotServeItsLine, ::testing::ValuesIn(kMismatches),
                         [](const ::testing::TestParamInfo<Mismatch>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace avrbench::testing
