#include "usb/ftdi_mpsse.h"

#include <algorithm>

namespace usb::ftdi {
namespace {

std::uint32_t MasterOf(bool divideBy5) { return divideBy5 ? kSlowMasterClockHz : kMasterClockHz; }

// The smallest divisor whose clock does not exceed `hz`, or none when even
// the largest one clocks faster.
std::optional<std::uint16_t> DivisorFor(std::uint32_t master, std::uint32_t hz) {
  // SCK = master / ((1 + d) * 2) <= hz  <=>  1 + d >= master / (2 * hz).
  const std::uint64_t twice = 2ULL * hz;
  const std::uint64_t steps = (master + twice - 1) / twice;  // at least 1 for hz <= master / 2
  if (steps - 1 > kMaxDivisor) return std::nullopt;
  return static_cast<std::uint16_t>(steps - 1);
}

void AddSetPins(std::vector<std::uint8_t>& out, std::uint8_t value) {
  out.insert(out.end(), {kSetBitsLow, value, kOutputPins});
}

}  // namespace

std::uint32_t SckHz(bool divideBy5, std::uint16_t divisor) {
  return MasterOf(divideBy5) / ((1U + divisor) * 2U);
}

std::optional<ClockSetting> ClockFor(std::uint32_t hz) {
  if (hz < kSlowestSckHz || hz > kFastestSckHz) return std::nullopt;
  for (const bool divideBy5 : {false, true}) {
    if (const std::optional<std::uint16_t> divisor = DivisorFor(MasterOf(divideBy5), hz))
      return ClockSetting{divideBy5, *divisor, SckHz(divideBy5, *divisor)};
  }
  return std::nullopt;
}

std::vector<std::uint8_t> SetupCommands(const ClockSetting& clock) {
  std::vector<std::uint8_t> out = {
      clock.divideBy5 ? kDivideBy5On : kDivideBy5Off,
      kAdaptiveClockOff,
      kThreePhaseOff,
      kLoopbackOff,
      kSetClockDivisor,
      static_cast<std::uint8_t>(clock.divisor & 0xFF),
      static_cast<std::uint8_t>(clock.divisor >> 8),
  };
  AddSetPins(out, kPinsIdle);
  return out;
}

std::vector<std::uint8_t> TransactionCommands(std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> out;
  out.reserve(frame.size() + kTransactionOverhead);
  AddSetPins(out, kPinsSelected);
  // The engine counts the bytes from zero: a length field of 0 clocks one.
  const std::size_t field = frame.size() - 1;
  out.insert(out.end(), {kClockBytesInOut, static_cast<std::uint8_t>(field & 0xFF),
                         static_cast<std::uint8_t>((field >> 8) & 0xFF)});
  out.insert(out.end(), frame.begin(), frame.end());
  AddSetPins(out, kPinsIdle);
  out.push_back(kSendImmediate);
  return out;
}

std::vector<std::uint8_t> PageWriteCommands(std::span<const std::uint8_t> write, std::uint32_t waitBytes) {
  constexpr std::uint8_t kWren = 0x06;
  constexpr std::uint8_t kRdsr = 0x05;
  std::vector<std::uint8_t> out;
  out.reserve(write.size() + 40);
  const auto clockOut = [&out](std::span<const std::uint8_t> bytes) {
    const std::size_t field = bytes.size() - 1;
    out.insert(out.end(), {kClockBytesOut, static_cast<std::uint8_t>(field & 0xFF),
                           static_cast<std::uint8_t>((field >> 8) & 0xFF)});
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  const std::uint8_t wren[] = {kWren};
  const std::uint8_t rdsr[] = {kRdsr};
  AddSetPins(out, kPinsSelected);
  clockOut(wren);
  AddSetPins(out, kPinsIdle);
  AddSetPins(out, kPinsSelected);
  clockOut(write);
  // The cycle begins as CS# rises after the WRITE.
  AddSetPins(out, kPinsIdle);
  if (waitBytes > 0) {
    const std::uint32_t field = waitBytes - 1;
    out.insert(out.end(), {kClockWithoutData, static_cast<std::uint8_t>(field & 0xFF),
                           static_cast<std::uint8_t>((field >> 8) & 0xFF)});
  }
  AddSetPins(out, kPinsSelected);
  clockOut(rdsr);
  out.insert(out.end(), {kClockBytesIn, 0x00, 0x00});
  AddSetPins(out, kPinsIdle);
  out.push_back(kSendImmediate);
  return out;
}

std::uint32_t WaitBytes(std::chrono::microseconds wait, std::uint32_t hz) {
  if (wait.count() <= 0 || hz == 0) return 0;
  const std::uint64_t bits = (static_cast<std::uint64_t>(wait.count()) * hz + 999'999) / 1'000'000;
  const std::uint64_t bytes = (bits + 7) / 8;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bytes, 1, 65536));
}

std::vector<std::uint8_t> SyncCommands() { return {kSyncProbe, kSendImmediate}; }

bool IsSyncReply(std::span<const std::uint8_t> reply) {
  return reply.size() == kSyncReplyLength && reply[0] == kBadCommand && reply[1] == kSyncProbe;
}

}  // namespace usb::ftdi
