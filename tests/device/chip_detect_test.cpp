// Finding the chip from its answers (device/chip_detect.h), against the
// simulator's model of every chip of the family with a table of contents:
// random bytes tell the width and the size, contents that are all the same
// cannot tell, contents that repeat are taken for the smaller chip they
// repeat at and never for a larger one, and nothing but READs is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "chips/instructions.h"
#include "device/chip_detect.h"
#include "device/dtr_bridge.h"
#include "device/family_ops.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "tests/support/images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = ChipDetection::Outcome;

class ChipDetect : public ::testing::Test {
 protected:
  // `model` in the socket holding `contents`, its bus on the test's clock.
  void Plug(const sim::ChipModel& model, const Bytes& contents) {
    bus_.reset();
    bridge_ = std::make_unique<sim::Bridge>(model);
    bridge_->SetClock(clock_);
    ASSERT_TRUE(bridge_->Chip().SetBytes(contents));
    auto port = sim::OpenBridgePort(*bridge_);
    ASSERT_NE(port, nullptr);
    bus_ = std::make_unique<DtrBridge>(std::move(port), clock_);
  }
  // Every selection was a READ: nothing written, no status changed.
  void ExpectReadsOnly() const {
    for (const sim::Selection& s : bridge_->Log())
      if (s.selected && !s.in.empty()) {
        EXPECT_EQ(s.in[0], kRead);
      }
  }

  serial::FakeClock clock_;
  std::unique_ptr<sim::Bridge> bridge_;
  std::unique_ptr<DtrBridge> bus_;
};

// What a chip of `size` bytes holds, by kind.
enum class Contents { Random, Erased, Zeros, ErasedStart, Twice };

Bytes Fill(Contents kind, std::size_t size, unsigned seed) {
  Bytes bytes = support::RandomBytes(size, seed);
  switch (kind) {
    case Contents::Random:
      break;
    case Contents::Erased:
      bytes.assign(size, 0xFF);
      break;
    case Contents::Zeros:
      bytes.assign(size, 0x00);
      break;
    case Contents::ErasedStart:
      // Data, but the first 64 bytes erased: what the READs compare.
      std::fill(bytes.begin(), bytes.begin() + 64, std::uint8_t{0xFF});
      break;
    case Contents::Twice:
      // The same image in both halves.
      std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size / 2),
                bytes.begin() + static_cast<std::ptrdiff_t>(size / 2));
      break;
  }
  return bytes;
}

TEST_F(ChipDetect, EveryChipOfTheFamilyByItsContents) {
  const struct {
    Contents contents;
    Outcome outcome;
    bool widthKnown;  // Uniform: whether the width was found all the same
    int halves;       // Found: the chip found is the one in the socket halved this often
  } cases[] = {
      {Contents::Random, Outcome::Found, true, 0},
      {Contents::Erased, Outcome::Uniform, false, 0},
      {Contents::Zeros, Outcome::Uniform, false, 0},
      {Contents::ErasedStart, Outcome::Uniform, false, 0},
      // An image repeated is taken for the chip it repeats at; never larger.
      {Contents::Twice, Outcome::Found, true, 1},
  };
  unsigned seed = 7;
  for (const ChipType& type : ChipTypes()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(type.name) + ", contents " + std::to_string(static_cast<int>(c.contents)));
      Plug(*sim::FindChipModel(type.name), Fill(c.contents, static_cast<std::size_t>(type.size), seed++));
      const ChipDetection found = DetectChip(*bus_);
      ExpectReadsOnly();
      // The one chip of three address bytes is found by its width alone.
      const bool byWidth = type.addressBytes == 3;
      if (c.outcome == Outcome::Found || (byWidth && c.contents == Contents::Random)) {
        ASSERT_EQ(found.outcome, Outcome::Found);
        EXPECT_EQ(found.addressBytes, type.addressBytes);
        ASSERT_NE(found.type, nullptr);
        int expected = type.size;
        for (int i = 0; i < c.halves && !byWidth; ++i) expected /= 2;
        // Halving a 1-address-byte chip's or a 2-byte one's below the
        // family's smallest of that width leaves the smallest.
        const bool sameWidthExists = [&] {
          for (const ChipType& t : ChipTypes())
            if (t.addressBytes == type.addressBytes && t.size == expected) return true;
          return false;
        }();
        if (sameWidthExists) {
          EXPECT_EQ(found.type->size, expected);
        }
        EXPECT_LE(found.type->size, type.size) << "never larger than the chip";
        EXPECT_EQ(found.type->addressBytes, type.addressBytes);
      } else {
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_EQ(found.type, nullptr);
      }
    }
  }
}

// The width alone, and whether a 256-byte read as the window's chip gave
// the sign of a wider chip: on a wider chip every READ starts with 0xFF,
// which only the width's READs tell from an erased 256-byte chip.
TEST_F(ChipDetect, AReadAsThe256ByteChipShowsAWiderOne) {
  const struct {
    const char* chip;
    Contents contents;
    bool sign;   // MayAnswerAsWiderChip
    int width;   // DetectAddressWidth, 0: cannot tell
  } cases[] = {
      {"25x020", Contents::Random, false, 1}, {"25x020", Contents::Erased, true, 0},
      {"25x640", Contents::Random, true, 2},  {"25x080", Contents::Random, true, 2},
      {"25x1024", Contents::Random, true, 3}, {"25x640", Contents::Erased, true, 0},
      {"25x040", Contents::Random, false, 1},
  };
  unsigned seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    const sim::ChipModel& model = *sim::FindChipModel(c.chip);
    Plug(model, Fill(c.contents, model.size, seed++));
    const ChipProfile window(WindowChipGeometry());
    Bytes reading(256);
    ASSERT_EQ(ReadWholeChip(*bus_, window, reading), LinkResult::Ok);
    EXPECT_EQ(MayAnswerAsWiderChip(window, bus_->FrameLimit(), reading), c.sign);
    const ChipDetection width = DetectAddressWidth(*bus_);
    EXPECT_EQ(width.outcome, c.width == 0 ? Outcome::Uniform : Outcome::Found);
    EXPECT_EQ(width.addressBytes, c.width);
    ExpectReadsOnly();
  }
}

TEST_F(ChipDetect, AFailedReadIsTheLinksFailure) {
  const sim::ChipModel& model = *sim::FindChipModel("25x640");
  Plug(model, Fill(Contents::Random, model.size, 3));
  bridge_->SetFaults(sim::Faults{.noReply = true});
  const ChipDetection found = DetectChip(*bus_);
  EXPECT_EQ(found.outcome, Outcome::LinkFailed);
  EXPECT_EQ(found.link, LinkResult::NoReply);
}

}  // namespace
