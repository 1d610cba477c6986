#include "chips/chip_table.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/ascii.h"

namespace {

constexpr std::array<ChipType, 11> kChipTypes{{
    {{128, 1, false, 8, {}}, "25x010"},
    {{256, 1, false, 8, {}}, "25x020"},
    {{512, 1, true, 8, {}}, "25x040"},
    {{1024, 2, false, 16, {}}, "25x080"},
    {{2048, 2, false, 16, {}}, "25x160"},
    {{4096, 2, false, 32, {}}, "25x320"},
    {{8192, 2, false, 32, {}}, "25x640"},
    {{16384, 2, false, 64, {}}, "25x128"},
    {{32768, 2, false, 64, {}}, "25x256"},
    {{65536, 2, false, 128, {}}, "25x512"},
    {{131072, 3, false, 256, {}}, "25x1024"},
}};

}  // namespace

std::span<const ChipType> ChipTypes() { return kChipTypes; }

ChipGeometry GeometryOf(const ChipType& type, int page) {
  ChipGeometry geometry = type;
  if (page > 0) geometry.page = page;
  return geometry;
}

const ChipType* FindChipType(std::string_view name) {
  for (const ChipType& type : kChipTypes)
    if (text::EqualsIgnoringCase(type.name, name)) return &type;
  return nullptr;
}

bool LooksLikeChipName(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 2) != "25" || text::AsciiLower(text[2]) != 'x') return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Makers' prefixes before the density code of their 25-series EEPROMs. A
// prefix must start the name; none of them starts another.
constexpr std::array<std::string_view, 11> kMakerPrefixes{
    "25AA", "25LC", "25C", "M95", "AT25", "CAT25", "BR25L", "BR25G", "BR25H", "S-25C", "S-25A",
};

// Density codes in the part numbers and the family row each names. "M01" is
// how makers spell 1 Mbit where three digits no longer fit.
struct DensityCode {
  std::string_view code;
  std::string_view family;
};
constexpr std::array<DensityCode, 12> kDensityCodes{{
    {"010", "25x010"}, {"020", "25x020"}, {"040", "25x040"}, {"080", "25x080"},
    {"160", "25x160"}, {"320", "25x320"}, {"640", "25x640"}, {"128", "25x128"},
    {"256", "25x256"}, {"512", "25x512"}, {"1024", "25x1024"}, {"M01", "25x1024"},
}};

// What may follow the density code: a revision or temperature letter, a
// package after '-' or '/', never another digit (which would make it
// another density).
bool IsSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() >= '0' && rest.front() <= '9') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '/';
  });
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t change = diagonal + (text::AsciiLower(a[i - 1]) == text::AsciiLower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const ChipType* FindChipByPartNumber(std::string_view name) {
  if (const ChipType* type = FindChipType(name)) return type;
  for (std::string_view prefix : kMakerPrefixes) {
    if (!text::StartsWithIgnoringCase(name, prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    for (const DensityCode& density : kDensityCodes)
      if (text::StartsWithIgnoringCase(rest, density.code) && IsSuffix(rest.substr(density.code.size())))
        return FindChipType(density.family);
  }
  return nullptr;
}

std::span<const std::string> MakersPartNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> built;
    for (std::string_view prefix : kMakerPrefixes)
      for (const DensityCode& density : kDensityCodes) built.push_back(std::string(prefix) + std::string(density.code));
    return built;
  }();
  return names;
}

std::string_view NearestChipName(std::string_view name) {
  std::string_view nearest;
  std::size_t best = 2;  // one edit: a digit missing, doubled or mistyped
  for (const ChipType& type : kChipTypes) {
    const std::size_t distance = EditDistance(name, type.name);
    if (distance < best) {
      best = distance;
      nearest = type.name;
    }
  }
  return nearest;
}
