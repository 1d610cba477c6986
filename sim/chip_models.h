// The chips the simulator can hold: the 25-series family from 128 bytes to
// 128 KiB, one model for each row of the family's table (chips/
// chip_table.h), which is the one source of their data. A simulated port
// names its chip ("sim:25x640"), just as a real socket holds one chip
// whatever the command line says about it.
//
// Every model has the smallest page that every maker of that size offers, so
// that a write which assumes a larger page wraps inside the simulated one and
// shows. The plain "sim" chip is the window's 256-byte chip with 16-byte
// pages (a 25x020 as most makers build it).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sim {

struct ChipModel {
  std::string_view name;        // "25x640"; "sim" for the window's chip
  std::size_t size;             // bytes in the array, a power of two
  int addressBytes;             // 1, 2 or 3 bytes of address after READ and WRITE
  bool addressBit8InOpcode;     // the 512-byte chip: address bit 8 is bit 3 of READ and WRITE
  std::size_t pageSize;         // bytes a WRITE latches before it wraps within its page
};

// The family, smallest first, in the order of the table.
std::span<const ChipModel> ChipModels();

// The model named `name` ("25x010" to "25x1024", in any case, as --chip
// takes them), or null.
const ChipModel* FindChipModel(std::string_view name);

// The chip of plain "sim" and "sim:PATH": 256 bytes, one address byte, 16-byte pages.
const ChipModel& WindowChipModel();

}  // namespace sim
