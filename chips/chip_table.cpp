#include "chips/chip_table.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<ChipType, 11> kChipTypes{{
    {"25x010", 128, 1, false, 8},
    {"25x020", 256, 1, false, 8},
    {"25x040", 512, 1, true, 8},
    {"25x080", 1024, 2, false, 16},
    {"25x160", 2048, 2, false, 16},
    {"25x320", 4096, 2, false, 32},
    {"25x640", 8192, 2, false, 32},
    {"25x128", 16384, 2, false, 64},
    {"25x256", 32768, 2, false, 64},
    {"25x512", 65536, 2, false, 128},
    {"25x1024", 131072, 3, false, 256},
}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

std::span<const ChipType> ChipTypes() { return kChipTypes; }

const ChipType* FindChipType(std::string_view name) {
  for (const ChipType& type : kChipTypes)
    if (SameName(type.name, name)) return &type;
  return nullptr;
}

bool LooksLikeChipName(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 2) != "25" || Lower(text[2]) != 'x') return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
