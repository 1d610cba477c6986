#include "device/eeprom.h"

#include <algorithm>
#include <array>

namespace {

int DataBytes(int count) { return std::clamp(count, 0, MaxBlock); }

}  // namespace

LinkResult WriteEnable(bool on) {
  std::uint8_t frame = on ? kWren : kWrdi;
  return RunTransaction(&frame, 1);
}

std::uint8_t ReadStatus(LinkResult* result) {
  std::array<std::uint8_t, 2> frame{kRdsr, kFiller};
  const LinkResult r = RunTransaction(frame.data(), 2);
  if (result != nullptr) *result = r;
  return r == LinkResult::Ok ? frame[1] : 0xFF;
}

LinkResult ReadBlock(std::uint8_t address, std::uint8_t* destination, int count) {
  const int n = DataBytes(count);
  std::array<std::uint8_t, MaxFrame> frame;
  frame.fill(kFiller);
  frame[0] = kRead;
  frame[1] = address;
  const LinkResult r = RunTransaction(frame.data(), n + 2);
  if (r == LinkResult::Ok) std::copy_n(frame.begin() + 2, n, destination);
  return r;
}

LinkResult WriteBlock(std::uint8_t address, const std::uint8_t* source, int count) {
  const int n = DataBytes(count);
  if (const LinkResult r = WriteEnable(true); r != LinkResult::Ok) return r;

  std::array<std::uint8_t, MaxFrame> frame;
  frame[0] = kWrite;
  frame[1] = address;
  std::copy_n(source, n, frame.begin() + 2);
  // The chip starts its write cycle as chip select rises at the end of this.
  if (const LinkResult r = RunTransaction(frame.data(), n + 2); r != LinkResult::Ok) return r;

  // The cycle has begun: a stop request waits until it is seen to end.
  const StopDeferral cycle;
  serial::Clock& clock = LinkClock();
  const serial::Clock::Duration start = clock.Now();
  LinkResult r = LinkResult::Ok;
  for (;;) {
    const std::uint8_t status = ReadStatus(&r);
    if (r != LinkResult::Ok) return r;
    if ((status & kStatusBusy) == 0) return LinkResult::Ok;
    if (clock.Now() - start >= kBusyBound) {
      NoteLinkFailure(LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
      return LinkResult::ChipBusy;
    }
    clock.SleepFor(kPollInterval);
  }
}
