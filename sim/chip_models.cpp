#include "sim/chip_models.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::array<ChipModel, 11> kModels{{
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

constexpr ChipModel kWindowChip{"sim", 256, 1, false, 16};

}  // namespace

std::span<const ChipModel> ChipModels() { return kModels; }

const ChipModel* FindChipModel(std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const ChipModel& model : kModels)
    if (model.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), model.name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      return &model;
  return nullptr;
}

bool LooksLikeChipName(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 2) != "25" || (text[2] != 'x' && text[2] != 'X')) return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const ChipModel& WindowChipModel() { return kWindowChip; }

}  // namespace sim
