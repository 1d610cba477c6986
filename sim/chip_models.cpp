#include "sim/chip_models.h"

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
  for (const ChipModel& model : kModels)
    if (model.name == name) return &model;
  return nullptr;
}

const ChipModel& WindowChipModel() { return kWindowChip; }

}  // namespace sim
