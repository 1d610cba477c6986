// What every SPI bus (device/spi_bus.h) must do, as a typed GoogleTest suite
// that a bus's tests instantiate with a factory of their own: a Rig with the
// bus, the project's chip model behind it (on the far side of whatever the
// bus talks to) and the fake clock both run on.
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, SpiBusConformance, Factory);
//
// where Factory::Make() returns a std::unique_ptr<bus_conformance::Rig>.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chips/chip_table.h"
#include "device/family_ops.h"
#include "device/spi_bus.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "sim/eeprom.h"

namespace bus_conformance {

class Rig {
 public:
  virtual ~Rig() = default;
  virtual SpiBus& Bus() = 0;
  virtual sim::Eeprom& Chip() = 0;
  virtual serial::FakeClock& Clock() = 0;
  // How many times the chip has been selected so far.
  virtual int Selections() = 0;
};

inline std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

inline const ChipType& Chip25x640() {
  for (const ChipType& type : ChipTypes())
    if (type.name == std::string_view("25x640")) return type;
  return ChipTypes().front();
}

template <class Factory>
class SpiBusConformance : public ::testing::Test {
 protected:
  std::unique_ptr<Rig> rig_ = Factory::Make();
};

TYPED_TEST_SUITE_P(SpiBusConformance);

TYPED_TEST_P(SpiBusConformance, StatusReadsTheChipsRegisterMostSignificantBitFirst) {
  Rig& rig = *this->rig_;
  // WEL alone (0x02) reads 0x40 if the bits come back in the wrong order.
  rig.Chip().SetStatus(0x02);
  std::uint8_t frame[] = {0x05, 0xFF, 0xFF};
  ASSERT_EQ(rig.Bus().Transfer(frame, 3), LinkResult::Ok);
  EXPECT_EQ(frame[0], 0xFF);  // MISO undriven while the instruction goes in
  EXPECT_EQ(frame[1], 0x02);
  EXPECT_EQ(frame[2], 0x02);
}

TYPED_TEST_P(SpiBusConformance, AFrameOfMaxFrameBytesIsOneSelectionAndCarriesTheArray) {
  Rig& rig = *this->rig_;
  const std::vector<std::uint8_t> contents = Pattern(rig.Chip().Size());
  ASSERT_TRUE(rig.Chip().SetBytes(contents));
  std::vector<std::uint8_t> frame(MaxFrame, 0xFF);
  frame[0] = 0x03;
  frame[1] = 0x20;  // the window's chip: one address byte
  const int before = rig.Selections();
  ASSERT_EQ(rig.Bus().Transfer(frame.data(), MaxFrame), LinkResult::Ok);
  EXPECT_EQ(rig.Selections(), before + 1);
  for (int i = 2; i < MaxFrame; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame[static_cast<std::size_t>(i)], contents[static_cast<std::size_t>(0x20 + i - 2)]);
  }
}

// The longest transaction the bus says it takes is one selection like any
// other: a READ of a 25x640 that long, every byte the chip's (the chip's
// address counter wraps at its end).
TYPED_TEST_P(SpiBusConformance, AFrameAtTheBusLimitIsOneSelectionAndCarriesTheArray) {
  Rig& rig = *this->rig_;
  const int limit = rig.Bus().FrameLimit();
  ASSERT_GE(limit, MaxFrame);
  rig.Chip().SetModel(*sim::FindChipModel("25x640"));
  const std::vector<std::uint8_t> contents = Pattern(rig.Chip().Size());
  ASSERT_TRUE(rig.Chip().SetBytes(contents));
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(limit), 0xFF);
  const int address = 0x0123;
  frame[0] = 0x03;
  frame[1] = static_cast<std::uint8_t>(address >> 8);
  frame[2] = static_cast<std::uint8_t>(address);
  const int before = rig.Selections();
  ASSERT_EQ(rig.Bus().Transfer(frame.data(), limit, 3), LinkResult::Ok);
  EXPECT_EQ(rig.Selections(), before + 1);
  int wrong = 0;
  for (int i = 3; i < limit; ++i)
    if (frame[static_cast<std::size_t>(i)] != contents[static_cast<std::size_t>(address + i - 3) % contents.size()])
      ++wrong;
  EXPECT_EQ(wrong, 0) << "of " << limit - 3 << " data bytes";
}

TYPED_TEST_P(SpiBusConformance, WriteEnableWriteAndPollProgramTheChip) {
  Rig& rig = *this->rig_;
  std::uint8_t wren[] = {0x06};
  ASSERT_EQ(rig.Bus().Transfer(wren, 1), LinkResult::Ok);
  std::uint8_t write[] = {0x02, 0x10, 0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(rig.Bus().Transfer(write, 6), LinkResult::Ok);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(WaitWhileBusy(rig.Bus(), PollPace{}, &status), LinkResult::Ok);
  EXPECT_EQ(status & 0x01, 0);
  const auto bytes = rig.Chip().Bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x10, bytes.begin() + 0x14),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TYPED_TEST_P(SpiBusConformance, LengthsOutsideOneToTheLimitAndAStopSendNothing) {
  Rig& rig = *this->rig_;
  const int over = rig.Bus().FrameLimit() + 1;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(over), 0x06);
  const int before = rig.Selections();
  EXPECT_EQ(rig.Bus().Transfer(frame.data(), 0), LinkResult::WriteFailed);
  EXPECT_EQ(rig.Bus().Transfer(frame.data(), -1), LinkResult::WriteFailed);
  // One byte over the bus's limit: refused before anything reaches the
  // chip, the frame as it was.
  EXPECT_EQ(rig.Bus().Transfer(frame.data(), over), LinkResult::WriteFailed);
  EXPECT_EQ(rig.Bus().LastFailure().expected, over);
  EXPECT_EQ(frame[0], 0x06);
  rig.Bus().SetStopRequest([] { return true; });
  EXPECT_EQ(rig.Bus().Transfer(frame.data(), 1), LinkResult::Stopped);
  EXPECT_EQ(rig.Bus().LastFailure().result, LinkResult::Stopped);
  EXPECT_EQ(rig.Selections(), before);
  EXPECT_EQ(rig.Chip().Status() & 0x02, 0);  // no WREN reached the chip
}

TYPED_TEST_P(SpiBusConformance, TheEngineWritesAndReadsAWholeChipOfTwoAddressBytes) {
  Rig& rig = *this->rig_;
  rig.Chip().SetModel(*sim::FindChipModel("25x640"));
  const ChipProfile profile(GeometryOf(Chip25x640()));
  const std::vector<std::uint8_t> image = Pattern(rig.Chip().Size());
  // Two pages at the start and one at the end are enough to show the
  // addresses; the rest is read back as the chip had it.
  for (int address : {0, 32, 8192 - 32}) {
    SCOPED_TRACE(address);
    ASSERT_EQ(WriteChipChunk(rig.Bus(), profile, address, image.data() + address, WriteChunkBytes(profile, rig.Bus().FrameLimit())),
              LinkResult::Ok);
  }
  std::vector<std::uint8_t> read(rig.Chip().Size());
  ASSERT_EQ(ReadWholeChip(rig.Bus(), profile, read), LinkResult::Ok);
  const auto chip = rig.Chip().Bytes();
  EXPECT_EQ(read, std::vector<std::uint8_t>(chip.begin(), chip.end()));
  EXPECT_EQ(read[0], image[0]);
  EXPECT_EQ(read[8191], image[8191]);
}

REGISTER_TYPED_TEST_SUITE_P(SpiBusConformance, StatusReadsTheChipsRegisterMostSignificantBitFirst,
                            AFrameOfMaxFrameBytesIsOneSelectionAndCarriesTheArray,
                            AFrameAtTheBusLimitIsOneSelectionAndCarriesTheArray,
                            WriteEnableWriteAndPollProgramTheChip,
                            LengthsOutsideOneToTheLimitAndAStopSendNothing,
                            TheEngineWritesAndReadsAWholeChipOfTwoAddressBytes);

}  // namespace bus_conformance
