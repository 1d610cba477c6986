#include "chips/part_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "text/ascii.h"

namespace {

// One row per part number whose maker's page is larger than the smallest
// page of its family (chips/chip_table.cpp), each with the datasheet whose
// device table or feature list gave the page; the parts with a factory ID
// besides. A part of the family that has no row keeps the family's smallest
// page, which is always safe: a page assumed too large makes a WRITE wrap
// inside the real one and corrupt data, one too small only costs time.
//
// A row's number matches the maker's number followed by letters of
// temperature, package and packing ("25LC080D-I/SN", "M95040-WMN6TP",
// "CAT25640VI-GT3"); where a maker's revision letter changes the page
// (Microchip's 080A/B, 080C/D, 160A/B, 160C/D) the letter is part of the
// number, and the revisions with the family's page have no row.
//
// Not checked, and so left out (they keep the family's smallest page):
// onsemi's CAT25080 and CAT25160 (the older CAT25C08 and CAT25C16 had
// 32-byte pages), Atmel's AT25080A and AT25160A and the first AT25080 and
// AT25160 (only the B versions' datasheet was read), Microchip's parts
// without the A letter (25AA020, 25LC010, 25C040) and every ROHM (BR25)
// and ABLIC (S-25C, S-25A) part. Parts whose page is the family's smallest
// need no row: 25LC640A and M95640 (32 bytes), AT25640B (32), 25AA1024
// (256).
constexpr std::string_view kMicrochip010A = "25AA010A/25LC010A (1K SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip020A = "25AA020A/25LC020A (2K SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip040A = "25AA040A/25LC040A (4K SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip080AB = "25AA080A/B, 25LC080A/B (8K SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip080CD = "25AA080C/D, 25LC080C/D (8-Kbit SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip160AB = "25AA160A/B, 25LC160A/B (16K SPI Bus Serial EEPROM)";
constexpr std::string_view kMicrochip160CD = "25AA160C/D, 25LC160C/D (16-Kbit SPI Bus Serial EEPROM)";
constexpr std::string_view kAtmel080B =
    "AT25080B/AT25160B/AT25320B/AT25640B (SPI Automotive Temperature Serial EEPROM)";
constexpr std::string_view kSt010 = "M95040, M95020, M95010 (4Kbit, 2Kbit and 1Kbit Serial SPI Bus EEPROM)";
constexpr std::string_view kSt080 = "M95160, M95080 (16Kbit and 8Kbit Serial SPI Bus EEPROM)";
constexpr std::string_view kOnsemi010 = "CAT25010, CAT25020, CAT25040 (1-Kb, 2-Kb and 4-Kb SPI Serial CMOS EEPROM)";
constexpr std::string_view kOnsemi640 = "CAT25640 (64-Kb SPI Serial CMOS EEPROM)";

constexpr std::string_view kEui = "25AA02E48/25AA02E64 (2K SPI Bus Serial EEPROMs with EUI-48 or EUI-64 Node Identity)";
constexpr std::string_view kUid = "25AA02UID (2K SPI Bus Serial EEPROM with Unique 32-Bit Serial Number)";

// The parts with a factory ID. On all three the factory writes the ID into
// the upper quarter of the 256-byte array and protects that quarter for
// ever: no WRITE and no WRSR changes it, while the rest of the chip and
// its BP1:BP0 protection work as on any 25x020. The bytes of the quarter
// outside the ID read 0xFF. Their datasheets: 16-byte page; C0h-FFh
// permanently write-protected; the EUI-48 at FAh-FFh, the EUI-64 at
// F8h-FFh, the 32-bit serial number at FCh-FFh.
constexpr ChipRange kIdQuarter{0xC0, 0xFF};

constexpr std::array<PartRow, 28> kPartRows{{
    // 128 bytes: 16-byte pages where the family's smallest is 8.
    {"25AA010A", "25x010", 16, {}, {}, FactoryId::None, kMicrochip010A},
    {"25LC010A", "25x010", 16, {}, {}, FactoryId::None, kMicrochip010A},
    {"CAT25010", "25x010", 16, {}, {}, FactoryId::None, kOnsemi010},
    {"M95010", "25x010", 16, {}, {}, FactoryId::None, kSt010},
    // 256 bytes, the parts with a factory ID among them.
    {"25AA020A", "25x020", 16, {}, {}, FactoryId::None, kMicrochip020A},
    {"25AA02E48", "25x020", 16, kIdQuarter, ChipRange{0xFA, 0xFF}, FactoryId::Eui48, kEui},
    {"25AA02E64", "25x020", 16, kIdQuarter, ChipRange{0xF8, 0xFF}, FactoryId::Eui64, kEui},
    {"25AA02UID", "25x020", 16, kIdQuarter, ChipRange{0xFC, 0xFF}, FactoryId::Serial32, kUid},
    {"25LC020A", "25x020", 16, {}, {}, FactoryId::None, kMicrochip020A},
    {"CAT25020", "25x020", 16, {}, {}, FactoryId::None, kOnsemi010},
    {"M95020", "25x020", 16, {}, {}, FactoryId::None, kSt010},
    // 512 bytes.
    {"25AA040A", "25x040", 16, {}, {}, FactoryId::None, kMicrochip040A},
    {"25LC040A", "25x040", 16, {}, {}, FactoryId::None, kMicrochip040A},
    {"CAT25040", "25x040", 16, {}, {}, FactoryId::None, kOnsemi010},
    {"M95040", "25x040", 16, {}, {}, FactoryId::None, kSt010},
    // 1 KiB and 2 KiB: 32-byte pages where the family's smallest is 16.
    {"25AA080B", "25x080", 32, {}, {}, FactoryId::None, kMicrochip080AB},
    {"25AA080D", "25x080", 32, {}, {}, FactoryId::None, kMicrochip080CD},
    {"25LC080B", "25x080", 32, {}, {}, FactoryId::None, kMicrochip080AB},
    {"25LC080D", "25x080", 32, {}, {}, FactoryId::None, kMicrochip080CD},
    {"AT25080B", "25x080", 32, {}, {}, FactoryId::None, kAtmel080B},
    {"M95080", "25x080", 32, {}, {}, FactoryId::None, kSt080},
    {"25AA160B", "25x160", 32, {}, {}, FactoryId::None, kMicrochip160AB},
    {"25AA160D", "25x160", 32, {}, {}, FactoryId::None, kMicrochip160CD},
    {"25LC160B", "25x160", 32, {}, {}, FactoryId::None, kMicrochip160AB},
    {"25LC160D", "25x160", 32, {}, {}, FactoryId::None, kMicrochip160CD},
    {"AT25160B", "25x160", 32, {}, {}, FactoryId::None, kAtmel080B},
    {"M95160", "25x160", 32, {}, {}, FactoryId::None, kSt080},
    // 8 KiB: a 64-byte page where the family's smallest is 32.
    {"CAT25640", "25x640", 64, {}, {}, FactoryId::None, kOnsemi640},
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

// Edits from `a` to `b`, in any case: a character left out, added or
// mistyped, or two neighbours swapped ("460" for "640"), each one edit.
std::size_t Edits(std::string_view a, std::string_view b) {
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  const auto same = [](char x, char y) { return text::AsciiLower(x) == text::AsciiLower(y); };
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(a.size(), b.size());
}

// Whether `name`, or its part before a '-' or '/' that starts a maker's
// suffix ("25LC64-I/SN"), is one edit from `candidate`; *swapped tells
// whether that edit is two neighbours swapped (the same letters).
bool OneEditAway(std::string_view name, std::string_view candidate, bool* swapped) {
  for (std::size_t end = 0; end <= name.size(); ++end) {
    if (end != name.size() && name[end] != '-' && name[end] != '/') continue;
    const std::string_view head = name.substr(0, end);
    if (Edits(head, candidate) != 1) continue;
    std::string x(head), y(candidate);
    for (char& c : x) c = text::AsciiLower(c);
    for (char& c : y) c = text::AsciiLower(c);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    *swapped = x == y;
    return true;
  }
  return false;
}

}  // namespace

std::span<const PartRow> PartRows() { return kPartRows; }

const PartRow* FindPartRow(std::string_view name) {
  // The longest number that matches: "25AA02E48" before a shorter one that
  // the rest would read as a suffix.
  const PartRow* found = nullptr;
  for (const PartRow& row : kPartRows)
    if (text::StartsWithIgnoringCase(name, row.number) && IsMakersSuffix(name.substr(row.number.size())) &&
        (found == nullptr || row.number.size() > found->number.size()))
      found = &row;
  return found;
}

std::optional<Part> FindPart(std::string_view name) {
  if (const PartRow* row = FindPartRow(name)) {
    const ChipType* type = FindChipType(row->family);
    if (type == nullptr) return std::nullopt;
    Part part{GeometryOf(*type, row->page), type, row->number, row->id, row->idKind, row->datasheet};
    part.permanent = row->permanent;
    return part;
  }
  const ChipType* type = FindChipByPartNumber(name);
  if (type == nullptr) return std::nullopt;
  Part part{GeometryOf(*type), type, {}, std::nullopt, FactoryId::None, {}};
  return part;
}

std::string_view NearestPartName(std::string_view name) {
  // The table's numbers first, then every maker's number the family's
  // reading takes, then the family's names. Of those one edit away, a swap
  // of two neighbours wins ("25LC460" is 25LC640 typed fast more likely
  // than 25LC160 mistyped), otherwise the first.
  std::vector<std::string_view> candidates;
  for (const PartRow& row : kPartRows) candidates.push_back(row.number);
  for (const std::string& maker : MakersPartNames()) candidates.push_back(maker);
  for (const ChipType& type : ChipTypes()) candidates.push_back(type.name);
  std::string_view nearest;
  for (std::string_view candidate : candidates) {
    bool swapped = false;
    if (!OneEditAway(name, candidate, &swapped)) continue;
    if (swapped) return candidate;
    if (nearest.empty()) nearest = candidate;
  }
  return nearest;
}
