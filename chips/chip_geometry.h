// The shape of a chip of the 25-series family, the one type every part of
// eep25 knows a chip by: how large it is, how its address is sent, the page
// a WRITE stays inside, and the block its maker protects for ever. The
// table's rows give it (chips/chip_table.h: ChipType is a row's name and its
// shape), a maker's part gives it with its own page and block (chips/
// part_table.h: Part), the chip engine works by it (device/family_ops.h)
// and the simulator models it (sim/chip_models.h). Only data; standard C++.
#pragma once

#include <optional>

// Addresses `first` to `last` of a chip, both included.
struct ChipRange {
  int first = 0;
  int last = 0;
  bool Contains(int address) const { return address >= first && address <= last; }
  int Size() const { return last - first + 1; }
  friend bool operator==(const ChipRange&, const ChipRange&) = default;
};

// The defaults are the window's chip as the engine works it (device/
// chip_ops.h): 256 bytes, one address byte, 4-byte writes.
struct ChipGeometry {
  int size = 256;                         // bytes, a power of two
  int addressBytes = 1;                   // 1, 2 or 3 bytes after the READ or WRITE code
  bool addressBit8InInstruction = false;  // 512 bytes, one address byte: bit 8 is bit 3 of READ and WRITE
  // The page: a WRITE never crosses a multiple of it (the chip wraps inside
  // it). A table's row: the smallest page of any maker of that size.
  int page = 4;
  // Addresses the factory protects for ever (a part's ID, chips/
  // part_table.h), whole pages: nothing is written there, a write whose
  // image differs there is refused before it starts, and a comparison takes
  // those bytes as the chip's.
  std::optional<ChipRange> permanent;
  friend bool operator==(const ChipGeometry&, const ChipGeometry&) = default;
};
