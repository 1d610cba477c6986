// Makers' part numbers on the family's rows, and the suggestion for a name
// that is none.
#include <gtest/gtest.h>

#include <string>

#include "chips/chip_table.h"

namespace {

struct PartCase {
  const char* name;
  const char* family;  // nullptr: no chip of the family
};

TEST(PartNumbers, NameTheFamilysRow) {
  const PartCase cases[] = {
      {"25x640", "25x640"},
      {"25X1024", "25x1024"},
      {"25LC640", "25x640"},
      {"25lc640a", "25x640"},
      {"25AA020A", "25x020"},
      {"25AA020A-I/SN", "25x020"},
      {"25C040", "25x040"},
      {"25AA1024", "25x1024"},
      {"25LC010A", "25x010"},
      {"M95640", "25x640"},
      {"M95640-WMN6TP", "25x640"},
      {"M95M01-R", "25x1024"},
      {"M95128", "25x128"},
      {"AT25640B", "25x640"},
      {"AT25020A", "25x020"},
      {"AT25M01", "25x1024"},
      {"CAT25640", "25x640"},
      {"CAT25M01", "25x1024"},
      {"BR25G640", "25x640"},
      {"S-25C040A", "25x040"},
      // Not a chip of the family: another density, a flash part, a stray
      // digit after the density, an unknown maker, nothing at all.
      {"M95M02", nullptr},
      {"25LC2048", nullptr},
      {"AT25DF041A", nullptr},
      {"AT25F512", nullptr},
      {"25LC6401", nullptr},
      {"93LC46", nullptr},
      {"25x64", nullptr},
      {"25LC640 ", nullptr},
      {"", nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipType* type = FindChipByPartNumber(c.name);
    if (c.family == nullptr) {
      EXPECT_EQ(type, nullptr);
    } else {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->name, c.family);
    }
  }
}

TEST(PartNumbers, TheNearestNameIsSuggestedOnlyWhenClose) {
  const PartCase cases[] = {
      {"25x64", "25x640"},    {"25x6400", "25x640"}, {"25X02", "25x020"},
      {"25x0100", "25x010"},  {"25x2048", nullptr},   {"eeprom", nullptr},
      {"", nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(NearestChipName(c.name)), c.family == nullptr ? "" : c.family);
  }
}

}  // namespace
