#include "chips/part_table.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace {

// The parts with a factory ID. On all three the factory writes the ID into
// the upper quarter of the 256-byte array and protects that quarter for
// ever: no WRITE and no WRSR changes it, while the rest of the chip and
// its BP1:BP0 protection work as on any 25x020. The bytes of the quarter
// outside the ID read 0xFF.
constexpr std::array<PartRow, 3> kPartRows{{
    // "25AA02E48/25AA02E64: 2K SPI Bus Serial EEPROMs with EUI-48 or
    // EUI-64 Node Identity", the maker's datasheet of both parts: 16-byte
    // page; C0h-FFh permanently write-protected; the EUI-48 at FAh-FFh, the
    // EUI-64 at F8h-FFh.
    {"25AA02E48", "25x020", 16, ChipRange{0xC0, 0xFF}, ChipRange{0xFA, 0xFF}, FactoryId::Eui48,
     "25AA02E48/25AA02E64 (2K SPI Bus Serial EEPROMs with EUI-48 or EUI-64 Node Identity)"},
    {"25AA02E64", "25x020", 16, ChipRange{0xC0, 0xFF}, ChipRange{0xF8, 0xFF}, FactoryId::Eui64,
     "25AA02E48/25AA02E64 (2K SPI Bus Serial EEPROMs with EUI-48 or EUI-64 Node Identity)"},
    // "25AA02UID: 2K SPI Bus Serial EEPROM with Unique 32-Bit Serial
    // Number": 16-byte page; C0h-FFh permanently write-protected; the
    // serial number in its last four bytes, FCh-FFh.
    {"25AA02UID", "25x020", 16, ChipRange{0xC0, 0xFF}, ChipRange{0xFC, 0xFF}, FactoryId::Serial32,
     "25AA02UID (2K SPI Bus Serial EEPROM with Unique 32-Bit Serial Number)"},
}};

// What may follow a part number: a maker's temperature, package and
// packing letters ("T-I/SN"), never a digit first, which would make it
// another part.
bool IsMakersSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() >= '0' && rest.front() <= '9') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '/';
  });
}

// Whether `a` becomes `b` by one edit at most (a character left out, added
// or mistyped), in any case.
bool WithinOneEdit(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && text::AsciiLower(a[i]) == text::AsciiLower(b[i])) ++i;
  const std::size_t skipB = i + 1;
  const std::size_t skipA = a.size() == b.size() ? i + 1 : i;
  if (skipA > a.size()) return true;
  return text::EqualsIgnoringCase(a.substr(skipA), b.substr(std::min(skipB, b.size())));
}

}  // namespace

std::span<const PartRow> PartRows() { return kPartRows; }

const PartRow* FindPartRow(std::string_view name) {
  for (const PartRow& row : kPartRows)
    if (text::StartsWithIgnoringCase(name, row.number) && IsMakersSuffix(name.substr(row.number.size())))
      return &row;
  return nullptr;
}

std::optional<Part> FindPart(std::string_view name) {
  if (const PartRow* row = FindPartRow(name)) {
    const ChipType* type = FindChipType(row->family);
    if (type == nullptr) return std::nullopt;
    return Part{type, row->number, row->page, row->permanent, row->id, row->idKind, row->datasheet};
  }
  const ChipType* type = FindChipByPartNumber(name);
  if (type == nullptr) return std::nullopt;
  Part part;
  part.type = type;
  part.page = type->page;
  return part;
}

std::string_view NearestPartName(std::string_view name) {
  for (const PartRow& row : kPartRows)
    if (WithinOneEdit(name, row.number)) return row.number;
  return NearestChipName(name);
}
