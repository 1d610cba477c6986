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
      // The makers' series with a page of their own, with suffixes of
      // temperature, package and packing.
      {"25AA020A-I/SN", "25AA020A", "25x020", 16, std::nullopt, std::nullopt},
      {"25lc010at-e/ot", "25LC010A", "25x010", 16, std::nullopt, std::nullopt},
      {"25LC040A", "25LC040A", "25x040", 16, std::nullopt, std::nullopt},
      {"25LC080D-I/SN", "25LC080D", "25x080", 32, std::nullopt, std::nullopt},
      {"25AA160B", "25AA160B", "25x160", 32, std::nullopt, std::nullopt},
      {"M95040-WMN6TP", "M95040", "25x040", 16, std::nullopt, std::nullopt},
      {"M95160-R", "M95160", "25x160", 32, std::nullopt, std::nullopt},
      {"AT25080B-SSHL-T", "AT25080B", "25x080", 32, std::nullopt, std::nullopt},
      {"CAT25640VI-GT3", "CAT25640", "25x640", 64, std::nullopt, std::nullopt},
      {"CAT25010", "CAT25010", "25x010", 16, std::nullopt, std::nullopt},
      // The revisions with the family's page, and parts nobody checked, keep
      // the family's row and its smallest page.
      {"25LC080C", "", "25x080", 16, std::nullopt, std::nullopt},
      {"25AA080A", "", "25x080", 16, std::nullopt, std::nullopt},
      {"25AA080", "", "25x080", 16, std::nullopt, std::nullopt},
      {"AT25080A", "", "25x080", 16, std::nullopt, std::nullopt},
      {"CAT25080", "", "25x080", 16, std::nullopt, std::nullopt},
      {"25LC640A", "", "25x640", 32, std::nullopt, std::nullopt},
      {"M95640-W", "", "25x640", 32, std::nullopt, std::nullopt},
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
    // A row is there for a page larger than the family's, or for a block.
    if (!row.permanent) {
      EXPECT_GT(row.page, type->page);
    }
    // Where the family's reading of makers' numbers takes it too, it is the
    // same chip (a row cannot give a part another size).
    if (const ChipType* read = FindChipByPartNumber(row.number)) {
      EXPECT_EQ(read, type);
    }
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
      // Makers' numbers: a digit left out, doubled, mistyped or two swapped,
      // also before a suffix; a swap wins over a mistyped digit.
      {"25LC64", "25LC640"},     {"25LC460", "25LC640"},    {"25lc6400", "25LC640"},
      {"25LC64-I/SN", "25LC640"}, {"M9564", "M95640"},        {"CAT2564", "CAT25640"},
      {"25LC08D", "25LC080D"},   {"25AA20A", "25AA020A"},   {"25x460", "25x640"},
      {"25LC6", ""},             {"93LC46", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(NearestPartName(c.name)), c.nearest);
  }
}

}  // namespace
