// A chip that holds a ramp, byte i at address i, and what a bridge with it
// answers: a READ frame gets a reply known in advance, and every other frame
// (an instruction the chip ignores, or none at all) the pull-up's 0xFF alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chips/instructions.h"
#include "sim/eeprom.h"
#include "tests/support/images.h"

namespace sim::testing {

inline Eeprom::Memory RampMemory() { return support::Ramp<Eeprom::Memory>(); }

inline std::vector<std::uint8_t> RampReply(const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> reply(frame.size(), 0xFF);
  if (frame.size() > 2 && frame[0] == kRead)
    for (std::size_t i = 2; i < frame.size(); ++i) reply[i] = static_cast<std::uint8_t>(frame[1] + i - 2);
  return reply;
}

}  // namespace sim::testing
