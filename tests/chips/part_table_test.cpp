// The makers' parts with a page and a permanent block of their own: how
// their numbers are read, and rows that the engine can rely on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chips/part_table.h"

namespace {

struct PartCase {
  const char* name;
  const char* number;  // the row found; "" for a family's row; nullptr: no chip at all
  const char* family;
  int page;
  std::optional<ChipRange> permanent;
  std::optional<ChipRange> id;
};

TEST(PartTable, NamesReadAsTheMakersPartsWithTheirPageAndPermanentBlock) {
  const ChipRange quarter{0xC0, 0xFF};
  const PartCase cases[] = {
      {"25AA02E48", "25AA02E48", "25x020", 16, quarter, ChipRange{0xFA, 0xFF}},
      {"25aa02e48", "25AA02E48", "25x020", 16, quarter, ChipRange{0xFA, 0xFF}},
      {"25AA02E48T-I/SN", "25AA02E48", "25x020", 16, quarter, ChipRange{0xFA, 0xFF}},
      {"25AA02E64-I/MS", "25AA02E64", "25x020", 16, quarter, ChipRange{0xF8, 0xFF}},
      {"25AA02E64", "25AA02E64", "25x020", 16, quarter, ChipRange{0xF8, 0xFF}},
      {"25AA02UID", "25AA02UID", "25x020", 16, quarter, ChipRange{0xFC, 0xFF}},
      {"25aa02uidt-i/ot", "25AA02UID", "25x020", 16, quarter, ChipRange{0xFC, 0xFF}},
      // Other parts keep their family's row and its smallest page.
      {"25AA020A-I/SN", "", "25x020", 8, std::nullopt, std::nullopt},
      {"25x640", "", "25x640", 32, std::nullopt, std::nullopt},
      {"M95M01-R", "", "25x1024", 256, std::nullopt, std::nullopt},
      // A digit after the number makes another part; a number cut short is none.
      {"25AA02E480", nullptr, "", 0, std::nullopt, std::nullopt},
      {"25AA02E4", nullptr, "", 0, std::nullopt, std::nullopt},
      {"25AA02E48 ", nullptr, "", 0, std::nullopt, std::nullopt},
      {"", nullptr, "", 0, std::nullopt, std::nullopt},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Part> part = FindPart(c.name);
    if (c.number == nullptr) {
      EXPECT_FALSE(part.has_value());
      EXPECT_EQ(FindPartRow(c.name), nullptr);
      continue;
    }
    ASSERT_TRUE(part.has_value());
    ASSERT_NE(part->type, nullptr);
    EXPECT_EQ(part->number, c.number);
    EXPECT_EQ(part->type->name, c.family);
    EXPECT_EQ(part->page, c.page);
    EXPECT_EQ(part->permanent, c.permanent);
    EXPECT_EQ(part->id, c.id);
    EXPECT_EQ(FindPartRow(c.name) != nullptr, std::string(c.number) != "");
  }
}

// What the engine and the simulator assume of every row, so that a row
// added later cannot break it unseen.
TEST(PartTable, EveryRowIsAFamilyChipWithItsIdInsideWholePermanentPages) {
  ASSERT_FALSE(PartRows().empty());
  for (const PartRow& row : PartRows()) {
    SCOPED_TRACE(std::string(row.number));
    const ChipType* type = FindChipType(row.family);
    ASSERT_NE(type, nullptr);
    EXPECT_FALSE(row.datasheet.empty());
    EXPECT_GE(row.page, type->page);
    EXPECT_EQ(row.page & (row.page - 1), 0);
    EXPECT_EQ(FindPartRow(row.number), &row);
    // Its number is not read as another maker's part of the family.
    EXPECT_EQ(FindChipByPartNumber(row.number), nullptr);
    if (!row.permanent) {
      EXPECT_FALSE(row.id.has_value());
      continue;
    }
    const ChipRange block = *row.permanent;
    EXPECT_LE(block.first, block.last);
    EXPECT_GE(block.first, 0);
    EXPECT_LT(block.last, type->size);
    EXPECT_EQ(block.first % row.page, 0);
    EXPECT_EQ((block.last + 1) % row.page, 0);
    ASSERT_TRUE(row.id.has_value());
    EXPECT_NE(row.idKind, FactoryId::None);
    EXPECT_TRUE(block.Contains(row.id->first) && block.Contains(row.id->last));
  }
}

TEST(PartTable, TheNearestNameIsAPartOneEditAwayOrElseTheFamilys) {
  const struct {
    const char* name;
    const char* nearest;
  } cases[] = {
      {"25AA02E4", "25AA02E48"}, {"25AA02E488", "25AA02E48"}, {"25AA02E65", "25AA02E64"},
      {"25aa02ui", "25AA02UID"}, {"25AA02X84", ""},         {"25x64", "25x640"},
      {"eeprom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(NearestPartName(c.name)), c.nearest);
  }
}

}  // namespace
