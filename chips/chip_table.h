// The table of the 25-series chips, the one source of their data: what the
// chip engine may assume of each (device/), the simulator's models (sim/),
// and the names the command line takes (--chip) and lists in its help. Each
// row: the name and the chip's shape (chips/chip_geometry.h): the size, how
// the address is sent, and the page that every maker of that size at least
// has. A larger page is never assumed from the
// size: the user names it (--page), or a part number whose maker's page
// chips/part_table.h holds, because nothing on the wire tells the page size
// and a write that wraps inside a smaller page corrupts data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "chips/chip_geometry.h"

// A row: its shape (page: the smallest of any maker; no permanent block)
// and its name.
struct ChipType : ChipGeometry {
  std::string_view name;  // "25x640"
};

// A row's shape with `page` (0: the row's own) as its page.
ChipGeometry GeometryOf(const ChipType& type, int page = 0);

// The family, smallest first: 25x010 (128 bytes) to 25x1024 (128 KiB).
std::span<const ChipType> ChipTypes();

// The chip named `name`, in any case ("25X640" too), or null.
const ChipType* FindChipType(std::string_view name);

// Whether `text` has the shape of a chip's name of the family: "25x" (or
// "25X") and one or more digits, whether or not such a chip exists.
bool LooksLikeChipName(std::string_view text);

// The chip of the family that a maker's part number names: the family name
// itself ("25x640"), or a maker's prefix, the density code and any suffix of
// letters, '-' and '/' that follows it ("25LC640A", "25AA020A-I/SN",
// "M95640-W", "AT25640B", "CAT25M01", "BR25G640"). The density code is the
// family's (010 to 512, 1024) or "M01" for 1 Mbit. In any case; null when the
// name is no such part or names a size outside the family (a 2-Mbit
// "M95M02"). Only the family's row: a maker's larger page comes from
// chips/part_table.h (FindPart) or from --page.
const ChipType* FindChipByPartNumber(std::string_view name);

// The family's name nearest to `name` for a suggestion ("25x64" gives
// "25x640"), by edit distance in any case, or empty when nothing is close
// (more than one edit away: "25x2048" is no typo of "25x040").
std::string_view NearestChipName(std::string_view name);

// Every name FindChipByPartNumber reads without a suffix, spelled as the
// makers do: each maker's prefix followed by each density code ("25LC640",
// "M95M01", "CAT25010"), so that a part number one edit away from one of
// them can be suggested (chips/part_table.h, NearestPartName).
std::span<const std::string> MakersPartNames();
