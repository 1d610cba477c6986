// The chips the simulator can hold: the 25-series family from 128 bytes to
// 128 KiB, one model for each row of the family's table (chips/
// chip_table.h), which is the one source of their data. A simulated port
// names its chip ("sim:25x640"), just as a real socket holds one chip
// whatever the command line says about it.
//
// Every model of the family has the smallest page that every maker of that
// size offers, so that a write which assumes a larger page wraps inside the
// simulated one and shows. The plain "sim" chip is the window's 256-byte chip
// with 16-byte pages (a 25x020 as most makers build it).
//
// The makers' parts of chips/part_table.h are models too ("sim:25AA020A",
// "sim:25AA02E48"), with their own page and their permanent block: a new
// chip of a part with a factory ID carries a random ID in the ID's bytes
// (the rest of the block erased), and no WRITE or WRSR ever changes the
// block (sim/eeprom.h). Any other maker's number of the family
// ("sim:25LC640") is its family's model, with the family's smallest page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chips/chip_geometry.h"
#include "chips/part_table.h"

namespace sim {

// A model: the chip's shape as the tables give it (chips/chip_geometry.h;
// `page`: the bytes a WRITE latches before it wraps within its page,
// `permanent`: never written, whatever the chip is sent), its name and the
// factory's ID.
struct ChipModel : ChipGeometry {
  std::string_view name;                       // "25x640"; "sim" for the window's chip
  std::optional<ChipRange> id = std::nullopt;  // inside `permanent`: the factory's ID
  FactoryId idKind = FactoryId::None;
};

// The family, smallest first, in the order of the table.
std::span<const ChipModel> ChipModels();

// The makers' parts of chips/part_table.h, in the order of its rows.
std::span<const ChipModel> PartModels();

// The model named `name`: a chip of the family ("25x010" to "25x1024"), a
// part of the table ("25AA02E48", "25LC080D-I/SN": its own model), or
// another maker's number of the family ("25LC640A": the family's model), in
// any case, as --chip takes them; or null.
const ChipModel* FindChipModel(std::string_view name);

// The bytes of a chip of `model` as it comes from the factory: erased
// (0xFF), and a random ID in the ID's bytes when the model has one. A
// random EUI-48 or EUI-64 is a unicast address marked locally administered,
// so that it can never be taken for a maker's real one.
std::vector<std::uint8_t> NewChipBytes(const ChipModel& model);

// The chip of plain "sim" and "sim:PATH": 256 bytes, one address byte, 16-byte pages.
const ChipModel& WindowChipModel();

}  // namespace sim
