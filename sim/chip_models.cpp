#include "sim/chip_models.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "chips/chip_table.h"

namespace sim {
namespace {

ChipModel ModelOf(const ChipGeometry& shape, std::string_view name) { return ChipModel{shape, name}; }

// One model for each row of the family's table, in its order.
const std::vector<ChipModel>& Models() {
  static const std::vector<ChipModel> models = [] {
    std::vector<ChipModel> built;
    for (const ChipType& type : ChipTypes()) built.push_back(ModelOf(type, type.name));
    return built;
  }();
  return models;
}

// One model for each part of the parts' table, in its order.
const std::vector<ChipModel>& Parts() {
  static const std::vector<ChipModel> models = [] {
    std::vector<ChipModel> built;
    for (const PartRow& row : PartRows()) {
      const std::optional<Part> part = FindPart(row.number);
      if (!part || part->number != row.number) continue;
      ChipModel model = ModelOf(GeometryOf(*part), row.number);
      model.id = row.id;
      model.idKind = row.idKind;
      built.push_back(model);
    }
    return built;
  }();
  return models;
}

// The window's chip as most makers build the 25x020, not as the window
// writes it (4 bytes at a time).
const ChipModel kWindowChip{ChipGeometry{256, 1, false, 16, {}}, "sim"};

}  // namespace

std::span<const ChipModel> ChipModels() { return Models(); }

std::span<const ChipModel> PartModels() { return Parts(); }

const ChipModel* FindChipModel(std::string_view name) {
  if (const ChipType* type = FindChipType(name))
    return &Models()[static_cast<std::size_t>(type - ChipTypes().data())];
  if (const PartRow* row = FindPartRow(name)) {
    const auto found = std::find_if(Parts().begin(), Parts().end(),
                                    [row](const ChipModel& model) { return model.name == row->number; });
    if (found != Parts().end()) return &*found;
  }
  // Another maker's number of the family ("sim:25LC640", "sim:M95M01-R"):
  // that family's chip, with its smallest page, never a file of that name.
  if (const ChipType* type = FindChipByPartNumber(name))
    return &Models()[static_cast<std::size_t>(type - ChipTypes().data())];
  return nullptr;
}

const ChipModel& WindowChipModel() { return kWindowChip; }

std::vector<std::uint8_t> NewChipBytes(const ChipModel& model) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(model.size), 0xFF);
  if (!model.id) return bytes;
  // Each new chip its own ID, in every process and thread (a station makes
  // chips on several threads at once): the system's entropy and the time
  // together, as a random_device may be a fixed sequence on some platforms.
  thread_local std::mt19937 random = [] {
    std::random_device device;
    const auto ticks = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wall = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), ticks, wall};
    return std::mt19937(seed);
  }();
  const ChipRange id = *model.id;
  const auto first = static_cast<std::size_t>(id.first);
  const auto end = std::min(static_cast<std::size_t>(id.last) + 1, bytes.size());
  // An ID of erased bytes would read as a chip without one.
  do {
    for (std::size_t i = first; i < end; ++i) bytes[i] = static_cast<std::uint8_t>(random() & 0xFF);
  } while (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t b) { return b == 0xFF; }));
  if (model.idKind == FactoryId::Eui48 || model.idKind == FactoryId::Eui64)
    bytes[first] = static_cast<std::uint8_t>((bytes[first] & 0xFC) | 0x02);  // unicast, locally administered
  return bytes;
}

}  // namespace sim
