#include "device/eeprom.h"

#include <algorithm>
#include <array>

LinkResult WriteEnable(SpiBus& bus, bool on) {
  std::uint8_t frame = on ? kWren : kWrdi;
  return bus.Transfer(&frame, 1);
}

std::uint8_t ReadStatus(SpiBus& bus, LinkResult* result) {
  std::array<std::uint8_t, 2> frame{kRdsr, kFiller};
  const LinkResult r = bus.Transfer(frame.data(), 2);
  if (result != nullptr) *result = r;
  return r == LinkResult::Ok ? frame[1] : 0xFF;
}
