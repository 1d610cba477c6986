// One selection of a simulated chip, as the sim tests drive its pins: chip
// select falls, the bytes go in, chip select rises; what the chip shifted
// out. `wholeBytes` false raises chip select in the middle of a byte.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/eeprom.h"

namespace sim::testing {

inline std::vector<std::uint8_t> Selection(Eeprom& chip, const std::vector<std::uint8_t>& in, bool wholeBytes = true) {
  chip.Select();
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : in) out.push_back(chip.Shift(b));
  chip.Deselect(wholeBytes);
  return out;
}

}  // namespace sim::testing
