// Makers' parts that the family's rows (chips/chip_table.h) do not tell
// whole: one table of the makers' series whose page is larger than the
// family's smallest (25AA020A 16 bytes, 25LC080D 32, CAT25640 64), and the
// parts with a block the maker protects for ever with the factory's ID in
// it. One row per part number, each naming the datasheet it was taken from,
// so that a row can be checked and a new one added (docs/architecture.md,
// "Where to add things"); chips/part_table.cpp says which series were
// looked at and left out. A part without a row keeps its family's smallest
// page, which any maker's chip of that size takes.
//
// The chip engine (device/) gets a part's page and permanent block as data
// (its shape, chips/chip_geometry.h); only chips/ and the command line's
// lookups know part numbers. Standard C++.
//
// A permanent block is whole pages of its part (the table's test holds
// every row to that), so that a page-aligned write chunk lies either wholly
// inside it or wholly outside.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "chips/chip_table.h"

// What the factory put in the ID's bytes.
enum class FactoryId {
  None,
  Eui48,     // a MAC address (EUI-48), most significant byte first
  Eui64,     // an EUI-64, most significant byte first
  Serial32,  // a 32-bit serial number unique to the part
};

// One row of the table: a maker's part number.
struct PartRow {
  std::string_view number;  // "25AA02E48", as the maker spells it without the suffixes
  std::string_view family;  // the family's row it is a chip of: "25x020"
  int page;                 // bytes, the maker's page
  std::optional<ChipRange> permanent;  // write-protected for ever by the factory
  std::optional<ChipRange> id;         // inside `permanent`: the factory's ID
  FactoryId idKind;
  std::string_view datasheet;  // the maker's datasheet the row was taken from
};

// Every row, in the order of the family, then of the part numbers.
std::span<const PartRow> PartRows();

// A chip as --chip and a job's `chip` name it: its shape (the family row's,
// with the part's page and permanent block when the name is one of the
// table's, else the family's smallest page and no block) and that row.
struct Part : ChipGeometry {
  const ChipType* type = nullptr;
  std::string_view number;  // the row's part number; empty for a family's name or another maker's part
  std::optional<ChipRange> id;
  FactoryId idKind = FactoryId::None;
  std::string_view datasheet;
};

// A part's shape, as the engine works it.
inline ChipGeometry GeometryOf(const Part& part) { return part; }

// The part that `name` names, in any case: a row of the table, its number
// followed by nothing or by a maker's suffix of letters, digits, '-' and
// '/' that does not start with a digit ("25AA02E48T-I/SN"); otherwise
// whatever FindChipByPartNumber finds, with the family's page and no
// permanent block. Empty when neither knows the name.
std::optional<Part> FindPart(std::string_view name);

// The row of the table that `name` names (as FindPart reads it; of two
// rows that both match, the longer number), or null.
const PartRow* FindPartRow(std::string_view name);

// The name nearest to `name` for a suggestion, one edit away (a character
// left out, added, mistyped, or two neighbours swapped), also before a
// maker's suffix ("25LC64-I/SN"): a part number of the table ("25AA02E4"
// gives "25AA02E48"), else a maker's number the family's reading takes
// ("25LC64" and "25LC460" give "25LC640"), else a family's name ("25x64"
// gives "25x640"); a swap wins over other edits. Empty when nothing is that
// close ("25AA02X84", "eeprom").
std::string_view NearestPartName(std::string_view name);
