#include "sim/chip_models.h"

#include <cstddef>
#include <vector>

#include "chips/chip_table.h"

namespace sim {
namespace {

// One model for each row of the family's table, in its order.
const std::vector<ChipModel>& Models() {
  static const std::vector<ChipModel> models = [] {
    std::vector<ChipModel> built;
    for (const ChipType& type : ChipTypes())
      built.push_back(ChipModel{type.name, static_cast<std::size_t>(type.size), type.addressBytes,
                                type.addressBit8InInstruction, static_cast<std::size_t>(type.page)});
    return built;
  }();
  return models;
}

constexpr ChipModel kWindowChip{"sim", 256, 1, false, 16};

}  // namespace

std::span<const ChipModel> ChipModels() { return Models(); }

const ChipModel* FindChipModel(std::string_view name) {
  const ChipType* type = FindChipType(name);
  if (type == nullptr) return nullptr;
  return &Models()[static_cast<std::size_t>(type - ChipTypes().data())];
}

const ChipModel& WindowChipModel() { return kWindowChip; }

}  // namespace sim
