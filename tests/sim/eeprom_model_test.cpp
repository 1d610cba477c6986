// The simulated chip against the datasheet rules of the 25-series, driven pin
// by pin.
#include "chips/instructions.h"
#include "sim/eeprom.h"
#include "tests/sim/selection.h"
#include "tests/support/images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using sim::testing::Selection;

Eeprom::Memory Ramp() { return support::Ramp<Eeprom::Memory>(); }

class EepromModel : public ::testing::Test {
 protected:
  EepromModel() : chip_(clock_) {}

  // WREN, WRITE, and the whole write cycle.
  void Write(std::uint8_t address, const Bytes& data) {
    Selection(chip_, {kWren});
    Bytes frame{kWrite, address};
    frame.insert(frame.end(), data.begin(), data.end());
    Selection(chip_, frame);
    clock_.Advance(Eeprom::kDefaultWriteCycle);
  }

  serial::FakeClock clock_;
  Eeprom chip_;
};

TEST_F(EepromModel, StartsErasedWithStatusZero) {
  for (std::uint8_t b : chip_.Contents()) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(chip_.Status(), 0x00);
}

TEST_F(EepromModel, ReadStreamsFromTheAddressAndWrapsAfterFF) {
  chip_.SetContents(Ramp());
  EXPECT_EQ(Selection(chip_, {kRead, 0xFD, 0, 0, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFD, 0xFE, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(Selection(chip_, {kRead, 0x40, 0, 0}), (Bytes{0xFF, 0xFF, 0x40, 0x41}));
}

TEST_F(EepromModel, LineIsUndrivenWhileDeselectedAndForUnknownInstructions) {
  chip_.SetContents(Ramp());
  EXPECT_EQ(chip_.Shift(0x03), 0xFF);
  EXPECT_EQ(chip_.Shift(0x10), 0xFF);
  for (const std::uint8_t opcode : Bytes{0x00, 0x07, 0x0B, 0x9F, 0xAB, 0xFF}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(Selection(chip_, {opcode, 0x10, 0x00, 0x00}), Bytes(4, 0xFF));
  }
}

TEST_F(EepromModel, WriteLatchesIntoThePageAndWrapsWithinIt) {
  struct Case {
    std::string name;
    std::size_t pageSize;
    std::uint8_t address;
    Bytes data;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> expected;  // address, value
  };
  const std::vector<Case> cases = {
      {"inside a 16-byte page", 16, 0x24, {0xA0, 0xA1, 0xA2, 0xA3}, {{0x24, 0xA0}, {0x25, 0xA1}, {0x26, 0xA2}, {0x27, 0xA3}}},
      {"across the end of a 16-byte page", 16, 0x1E, {0xB0, 0xB1, 0xB2, 0xB3},
       {{0x1E, 0xB0}, {0x1F, 0xB1}, {0x10, 0xB2}, {0x11, 0xB3}, {0x20, 0x20}, {0x12, 0x12}}},
      {"across the end of an 8-byte page", 8, 0x06, {0xC0, 0xC1, 0xC2, 0xC3},
       {{0x06, 0xC0}, {0x07, 0xC1}, {0x00, 0xC2}, {0x01, 0xC3}, {0x08, 0x08}}},
      {"more than a page: later bytes overwrite earlier ones", 8, 0x30,
       {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9},
       {{0x30, 0xD8}, {0x31, 0xD9}, {0x32, 0xD2}, {0x37, 0xD7}, {0x38, 0x38}}},
      {"the last page, wrapping to its start", 16, 0xFF, {0xE0, 0xE1}, {{0xFF, 0xE0}, {0xF0, 0xE1}, {0x00, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.Reset();
    chip_.SetContents(Ramp());
    chip_.SetPageSize(c.pageSize);
    Write(c.address, c.data);
    const Eeprom::Memory& m = chip_.Contents();
    for (auto [address, value] : c.expected) EXPECT_EQ(m[address], value) << "at " << int{address};
    // Every byte the write did not name is as it was.
    int changed = 0;
    for (std::size_t i = 0; i < m.size(); ++i) changed += m[i] != static_cast<std::uint8_t>(i);
    EXPECT_LE(changed, static_cast<int>(std::min(c.data.size(), c.pageSize)));
  }
}

TEST_F(EepromModel, WriteNeedsTheLatchSetByAWrenOfItsOwn) {
  struct Case {
    std::string name;
    std::vector<Bytes> selections;  // before a WRITE of 0x55 to 0x10
    bool lastCutMidByte;
    bool written;
  };
  const std::vector<Case> cases = {
      {"no WREN", {}, false, false},
      {"WREN alone", {{kWren}}, false, true},
      {"WREN twice", {{kWren}, {kWren}}, false, true},
      {"WREN followed by another byte in its selection", {{kWren, 0x00}}, false, false},
      {"WREN and WRITE in one selection", {{kWren, kWrite, 0x10, 0x55}}, false, false},
      {"WREN cut off inside its byte", {{kWren}}, true, false},
      {"WREN then WRDI", {{kWren}, {kWrdi}}, false, false},
      {"WREN then WRDI with another byte", {{kWren}, {kWrdi, 0x00}}, false, true},
      {"WREN, then an empty selection", {{kWren}, {}}, false, true},
      {"WREN, then a READ", {{kWren}, {kRead, 0x00, 0x00}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.Reset();
    for (std::size_t i = 0; i < c.selections.size(); ++i)
      Selection(chip_, c.selections[i], !(c.lastCutMidByte && i + 1 == c.selections.size()));
    Selection(chip_, {kWrite, 0x10, 0x55});
    clock_.Advance(Eeprom::kDefaultWriteCycle);
    EXPECT_EQ(chip_.Contents()[0x10], c.written ? 0x55 : 0xFF);
  }
}

TEST_F(EepromModel, WrenSetsTheLatchAndTheWriteCycleClearsIt) {
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF}), (Bytes{0xFF, 0x00}));
  Selection(chip_, {kWren});
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF, 0xFF}), (Bytes{0xFF, 0x02, 0x02}));
  Selection(chip_, {kWrite, 0x00, 0x12});
  EXPECT_EQ(chip_.Status(), kStatusBusy | kStatusWel);
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Status(), 0x00);
}

TEST_F(EepromModel, WriteCycleStartsOnlyWhenTheSelectionEndsAfterWholeBytes) {
  Selection(chip_, {kWren});
  Selection(chip_, {kWrite, 0x00, 0x12}, false);
  EXPECT_EQ(chip_.Status() & kStatusBusy, 0);
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Contents()[0x00], 0xFF);
  // A WRITE with no data byte starts no cycle either.
  Selection(chip_, {kWrite, 0x00});
  EXPECT_EQ(chip_.Status(), kStatusWel);
}

TEST_F(EepromModel, DuringTheWriteCycleOnlyStatusIsServed) {
  chip_.SetContents(Ramp());
  chip_.SetWriteCycleTime(3ms);
  Selection(chip_, {kWren});
  Selection(chip_, {kWrite, 0x40, 0xAA});

  EXPECT_EQ(Selection(chip_, {kRead, 0x40, 0x00}), Bytes(3, 0xFF));
  Selection(chip_, {kWren});
  Selection(chip_, {kWrdi});
  Selection(chip_, {kWrite, 0x41, 0xBB});
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF, 0xFF}), (Bytes{0xFF, 0x03, 0x03}));
  clock_.Advance(2ms);
  EXPECT_EQ(chip_.Status(), 0x03);
  EXPECT_EQ(chip_.Contents()[0x40], 0x40) << "programmed before the cycle ended";
  clock_.Advance(1ms);
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF}), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(Selection(chip_, {kRead, 0x40, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xAA, 0x41}));
}

TEST_F(EepromModel, StatusTurnsReadyWhileItIsBeingRead) {
  Selection(chip_, {kWren});
  Selection(chip_, {kWrite, 0x00, 0x01});
  chip_.Select();
  EXPECT_EQ(chip_.Shift(kRdsr), 0xFF);
  EXPECT_EQ(chip_.Shift(0xFF), 0x03);
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Shift(0xFF), 0x00);
  chip_.Deselect();
}

TEST_F(EepromModel, BlockProtectionDropsWritesToProtectedPages) {
  struct Case {
    std::uint8_t bp;
    std::uint8_t firstProtected;  // 0 with `all`: the whole array
    bool all;
    bool none;
  };
  const std::vector<Case> cases = {{0x00, 0, false, true}, {0x04, 0xC0, false, false}, {0x08, 0x80, false, false},
                                   {0x0C, 0x00, true, false}};
  for (std::size_t pageSize : {8u, 16u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "BP bits 0x" << std::hex << int{c.bp} << ", page " << std::dec << pageSize);
      chip_.Reset();
      chip_.SetPageSize(pageSize);
      chip_.SetStatus(c.bp);
      EXPECT_EQ(chip_.Status(), c.bp);
      for (int address = 0; address < 256; address += 8) Write(static_cast<std::uint8_t>(address), {0x00});
      for (int address = 0; address < 256; address += 8) {
        const bool isProtected = !c.none && (c.all || address >= c.firstProtected);
        EXPECT_EQ(chip_.Contents()[address], isProtected ? 0xFF : 0x00) << "at " << address;
      }
      EXPECT_EQ(chip_.Status(), c.none ? 0x00 : c.bp | kStatusWel) << "a dropped write leaves the latch set";
    }
  }
}

TEST_F(EepromModel, WrsrSetsBlockProtectionThroughAWriteCycleWhenEnabled) {
  Selection(chip_, {kWrsr, 0x0C});
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Status(), 0x00) << "WRSR without WREN";

  Selection(chip_, {kWren});
  Selection(chip_, {kWrsr, 0xF4});
  EXPECT_EQ(chip_.Status(), kStatusBusy | kStatusWel);
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Status(), 0x04) << "only BP1:BP0 are taken";
  Write(0xC0, {0x00});
  Write(0xB0, {0x00});
  EXPECT_EQ(chip_.Contents()[0xC0], 0xFF);
  EXPECT_EQ(chip_.Contents()[0xB0], 0x00);
}

TEST_F(EepromModel, ScriptedStatusAnswersTheNextReadsThenTheRegisterAgain) {
  chip_.SetStatus(0x08);
  chip_.ScriptStatus({0x01, 0xFF});
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF, 0xFF}), (Bytes{0xFF, 0x01, 0x01}));
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF}), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF}), (Bytes{0xFF, 0x08}));
}

TEST_F(EepromModel, StuckBusyChipNeverFinishesAndServesOnlyStatus) {
  chip_.SetStuckBusy(true);
  EXPECT_EQ(chip_.Status() & kStatusBusy, kStatusBusy);
  Selection(chip_, {kWren});
  Selection(chip_, {kWrite, 0x00, 0x00});
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(Selection(chip_, {kRdsr, 0xFF}), (Bytes{0xFF, 0x01}));
  EXPECT_EQ(Selection(chip_, {kRead, 0x00, 0x00}), Bytes(3, 0xFF));
  EXPECT_EQ(chip_.Contents()[0x00], 0xFF);
}

TEST_F(EepromModel, OnProgrammedIsCalledAfterEachArrayWriteCycle) {
  int calls = 0;
  chip_.SetOnProgrammed([&] {
    ++calls;
    EXPECT_EQ(chip_.Contents()[0x05], 0x77) << "called before the bytes were programmed";
  });
  Write(0x05, {0x77});
  EXPECT_EQ(chip_.Status(), 0x00);
  EXPECT_EQ(calls, 1);
  Selection(chip_, {kWren});
  Selection(chip_, {kWrsr, 0x00});
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip_.Status(), 0x00);
  EXPECT_EQ(calls, 1) << "a status write programs no array byte";
}

}  // namespace
}  // namespace sim
