// Reading, writing and comparing the whole chip against the simulator.
#include "device/chip_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/device/sim_link.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/images.h"

namespace {

using ::testing::ElementsAreArray;
using Image = std::array<std::uint8_t, ChipSize>;

Image Pattern() { return support::Steps<Image>(0xFF, -3); }

// A port that passes everything to the simulator's until it has answered
// `reads` reads, and then lets every further read time out.
class CutOffPort final : public support::ForwardingPort {
 public:
  CutOffPort(std::unique_ptr<serial::Port> inner, int reads) : ForwardingPort(std::move(inner)), reads_(reads) {}
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    if (reads_-- > 0) return ForwardingPort::Read(data, n, bound);
    return {serial::ReadResult::Status::Timeout, 0, 0};
  }

 private:
  int reads_;
};

class ChipOps : public SimLink {
 protected:
  // Reopens the port so that it goes silent after `reads` replies.
  void CutOffAfter(int reads) {
    bus_.reset();
    auto inner = sim::OpenBridgePort(bridge_);
    ASSERT_NE(inner, nullptr);
    Reopen(std::make_unique<CutOffPort>(std::move(inner), reads));
  }
  int Reads() const {
    int reads = 0;
    for (const Bytes& f : Frames()) reads += f.at(0) == 0x03;
    return reads;
  }
};

TEST_F(ChipOps, ReadChipReadsSixteenBlocksOfSixteen) {
  const Image pattern = Pattern();
  bridge_.Chip().SetContents(pattern);
  Image chip{};
  EXPECT_EQ(ReadChip(*bus_, chip), LinkResult::Ok);
  EXPECT_EQ(chip, pattern);
  std::vector<Bytes> expected;
  for (int a = 0; a < 256; a += 16) {
    Bytes frame(18, 0xFF);
    frame[0] = 0x03;
    frame[1] = static_cast<std::uint8_t>(a);
    expected.push_back(frame);
  }
  EXPECT_THAT(Frames(), ElementsAreArray(expected));
}

TEST_F(ChipOps, FailedReadLeavesTheBufferUntouched) {
  for (int after : {0, 1, 15}) {
    SCOPED_TRACE(after);
    CutOffAfter(after);
    Image buffer;
    buffer.fill(0x5A);
    EXPECT_EQ(ReadChip(*bus_, buffer), LinkResult::NoReply);
    for (std::uint8_t b : buffer) ASSERT_EQ(b, 0x5A);
  }
}

TEST_F(ChipOps, WriteChipWritesSixtyFourBlocksOfFourAndReportsEach) {
  const Image image = Pattern();
  std::vector<int> positions;
  EXPECT_EQ(WriteChip(*bus_, image, [&](int written) { positions.push_back(written); }), LinkResult::Ok);
  std::vector<int> expected;
  for (int p = 4; p <= 256; p += 4) expected.push_back(p);
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(bridge_.Chip().Contents(), image);

  std::vector<Bytes> writes;
  for (const Bytes& f : Frames())
    if (f.at(0) == 0x02) writes.push_back(f);
  ASSERT_EQ(writes.size(), 64u);
  for (int block = 0; block < 64; ++block) {
    const int a = block * 4;
    EXPECT_EQ(writes[block], (Bytes{0x02, static_cast<std::uint8_t>(a), image[a], image[a + 1], image[a + 2], image[a + 3]}));
  }
}

TEST_F(ChipOps, WriteChipStopsAtTheFirstFailedBlock) {
  struct Case {
    std::string name;
    sim::Faults faults;
    LinkResult result;
  };
  const std::vector<Case> cases = {{"bridge falls silent", {.noReply = true}, LinkResult::NoReply},
                                   {"chip stays busy", {.stuckBusy = true}, LinkResult::ChipBusy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.Reset();
    bridge_.SetClock(clock_);
    std::vector<int> positions;
    const Image image = Pattern();
    EXPECT_EQ(WriteChip(*bus_, image,
                        [&](int written) {
                          positions.push_back(written);
                          if (written == 40) bridge_.SetFaults(c.faults);
                        }),
              c.result);
    EXPECT_EQ(positions.size(), 10u);
    EXPECT_EQ(positions.back(), 40);
    EXPECT_EQ(bridge_.Chip().Contents()[39], image[39]);
    EXPECT_EQ(bridge_.Chip().Contents()[40], 0xFF);
  }
}

TEST_F(ChipOps, CompareStopsAtTheFirstDifferingBlock) {
  struct Case {
    std::string name;
    int differsAt;  // -1: equal
    int reads;
  };
  const std::vector<Case> cases = {{"equal", -1, 16},
                                   {"first byte", 0x00, 1},
                                   {"last byte of the first block", 0x0F, 1},
                                   {"a middle block", 0x47, 5},
                                   {"only 0xFF", 0xFF, 16}};
  const Image image = Pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image chip = image;
    if (c.differsAt >= 0) chip[c.differsAt] ^= 0x10;
    bridge_.Chip().SetContents(chip);
    bridge_.ClearLog();
    const CompareResult r = CompareChip(*bus_, image);
    EXPECT_EQ(r.link, LinkResult::Ok);
    EXPECT_EQ(r.equal, c.differsAt < 0);
    EXPECT_EQ(Reads(), c.reads);
    if (c.differsAt >= 0) {
      EXPECT_EQ(r.address, c.differsAt);
      EXPECT_EQ(r.chipByte, chip[c.differsAt]);
      EXPECT_EQ(r.imageByte, image[c.differsAt]);
    }
  }
}

TEST_F(ChipOps, CompareThatCannotReadIsAFailureNotADifference) {
  const Image image = Pattern();
  bridge_.Chip().SetContents(image);
  CutOffAfter(3);
  const CompareResult r = CompareChip(*bus_, image);
  EXPECT_EQ(r.link, LinkResult::NoReply);
  EXPECT_FALSE(r.equal);
}

TEST_F(ChipOps, VerifyCountsEveryDifferingByteAndNamesTheFirst) {
  struct Case {
    std::string name;
    std::vector<int> differing;  // addresses changed on the chip, in order
  };
  const std::vector<Case> cases = {{"equal", {}},
                                   {"one byte", {0x47}},
                                   {"several, the first late", {0xA0, 0xA1, 0xFF}},
                                   {"first and last", {0x00, 0xFF}}};
  const Image image = Pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image chip = image;
    for (const int a : c.differing) chip[a] ^= 0x21;
    bridge_.Chip().SetContents(chip);
    bridge_.ClearLog();
    const VerifyResult r = VerifyChip(*bus_, image);
    EXPECT_EQ(r.link, LinkResult::Ok);
    EXPECT_EQ(r.equal(), c.differing.empty());
    EXPECT_EQ(r.differing, static_cast<int>(c.differing.size()));
    EXPECT_EQ(Reads(), 16);  // always the whole chip, unlike a compare
    if (!c.differing.empty()) {
      const int first = c.differing.front();
      EXPECT_EQ(r.address, first);
      EXPECT_EQ(r.chipByte, chip[first]);
      EXPECT_EQ(r.imageByte, image[first]);
    }
  }
}

TEST_F(ChipOps, VerifyThatCannotReadIsAFailureNotADifference) {
  const Image image = Pattern();
  bridge_.Chip().SetContents(image);
  CutOffAfter(3);
  const VerifyResult r = VerifyChip(*bus_, image);
  EXPECT_EQ(r.link, LinkResult::NoReply);
  EXPECT_FALSE(r.equal());
}

}  // namespace
