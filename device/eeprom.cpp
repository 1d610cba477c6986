#include "device/eeprom.h"

#include <algorithm>
#include <array>

namespace {

int DataBytes(int count) { return std::clamp(count, 0, MaxBlock); }

}  // namespace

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

LinkResult ReadBlock(SpiBus& bus, std::uint8_t address, std::uint8_t* destination, int count) {
  const int n = DataBytes(count);
  std::array<std::uint8_t, MaxFrame> frame;
  frame.fill(kFiller);
  frame[0] = kRead;
  frame[1] = address;
  const LinkResult r = bus.Transfer(frame.data(), n + 2, 2);
  if (r == LinkResult::Ok) std::copy_n(frame.begin() + 2, n, destination);
  return r;
}

LinkResult WriteBlock(SpiBus& bus, std::uint8_t address, const std::uint8_t* source, int count) {
  const int n = DataBytes(count);
  if (const LinkResult r = WriteEnable(bus, true); r != LinkResult::Ok) return r;

  std::array<std::uint8_t, MaxFrame> frame;
  frame[0] = kWrite;
  frame[1] = address;
  std::copy_n(source, n, frame.begin() + 2);
  // The chip starts its write cycle as chip select rises at the end of this.
  if (const LinkResult r = bus.Transfer(frame.data(), n + 2); r != LinkResult::Ok) return r;

  // The cycle has begun: a stop request waits until it is seen to end.
  const StopDeferral cycle(bus);
  serial::Clock& clock = bus.Clock();
  const serial::Clock::Duration start = clock.Now();
  LinkResult r = LinkResult::Ok;
  for (;;) {
    const std::uint8_t status = ReadStatus(bus, &r);
    if (r != LinkResult::Ok) return r;
    if ((status & kStatusBusy) == 0) return LinkResult::Ok;
    if (clock.Now() - start >= kBusyBound) {
      bus.NoteFailure(LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
      return LinkResult::ChipBusy;
    }
    clock.SleepFor(kPollInterval);
  }
}
