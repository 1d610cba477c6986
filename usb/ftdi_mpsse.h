// The byte streams an FTDI H-series chip (FT232H, FT2232H) takes in its
// MPSSE mode to act as an SPI master for a 25-series chip, and the rules of
// its clock. Plain data and pure functions: nothing here talks to a device,
// so the bus (usb/ftdi_bus.h) and the tests' model of the engine share the
// same names for the same bytes.
//
// The wiring is the one every FT232H board offers for SPI (the MPSSE's own
// pin functions): ADBUS0 SCK, ADBUS1 MOSI, ADBUS2 MISO, and ADBUS3, a plain
// output here, as CS#. SPI mode 0: SCK idles low, the chip takes MOSI on the
// rising edge and changes MISO on the falling one, so the engine drives data
// out on the falling edge and samples it in on the rising edge, most
// significant bit first.
//
// A transaction is one command batch: CS# low, the frame clocked out and in,
// CS# high, then "send immediate" so that the engine hands the reply to USB
// at once instead of holding it for its latency timer. The reply is exactly
// the frame's length: every byte clocked in, nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace usb::ftdi {

// MPSSE commands (the engine reads a command byte, then its parameters).
// The three that clock bytes take the count less one, low byte first, then
// (when they send) the data.
inline constexpr std::uint8_t kClockBytesOut = 0x11;    // bytes out on the falling edge, MSB first, none read
inline constexpr std::uint8_t kClockBytesIn = 0x20;     // bytes in on the rising edge, MSB first, none sent
inline constexpr std::uint8_t kClockBytesInOut = 0x31;  // bytes out on the falling edge, in on the rising, MSB first
inline constexpr std::uint8_t kSetBitsLow = 0x80;       // ADBUS0-7: value, then direction (1 = output)
inline constexpr std::uint8_t kLoopbackOff = 0x85;      // MOSI not looped back into MISO inside the chip
inline constexpr std::uint8_t kSetClockDivisor = 0x86;  // SCK = master clock / ((1 + divisor) * 2); divisor low, high
inline constexpr std::uint8_t kSendImmediate = 0x87;    // hand what has been read to USB now
inline constexpr std::uint8_t kDivideBy5Off = 0x8A;     // master clock 60 MHz (H-series only)
inline constexpr std::uint8_t kDivideBy5On = 0x8B;      // master clock 12 MHz, as on the older chips
inline constexpr std::uint8_t kThreePhaseOff = 0x8D;    // data on one edge only, as SPI needs
inline constexpr std::uint8_t kAdaptiveClockOff = 0x97;  // SCK does not wait for a returned clock on ADBUS7
// SCK runs for (count + 1) x 8 cycles, nothing clocked out or in: with CS#
// high the chip ignores it, so it is a wait of a known length inside a
// batch. Parameters: the count, low byte first.
inline constexpr std::uint8_t kClockWithoutData = 0x8F;

// The engine's answer to a command byte it does not know: this byte, then
// the command byte. Sending such a byte on purpose (kSyncProbe) and seeing
// the answer shows that the engine is there and that nothing of an earlier
// session is still waiting in its reply buffer.
inline constexpr std::uint8_t kBadCommand = 0xFA;
inline constexpr std::uint8_t kSyncProbe = 0xAA;  // no MPSSE command has this code

// The pins of ADBUS in the low byte.
inline constexpr std::uint8_t kPinSck = 0x01;   // ADBUS0
inline constexpr std::uint8_t kPinMosi = 0x02;  // ADBUS1
inline constexpr std::uint8_t kPinMiso = 0x04;  // ADBUS2
inline constexpr std::uint8_t kPinCs = 0x08;    // ADBUS3, CS#, active low
inline constexpr std::uint8_t kOutputPins = kPinSck | kPinMosi | kPinCs;
// Idle: CS# high (the chip deselected), SCK low (mode 0), MOSI low.
inline constexpr std::uint8_t kPinsIdle = kPinCs;
// Selected: CS# low, SCK still low.
inline constexpr std::uint8_t kPinsSelected = 0x00;

// The master clocks the divisor divides, and the divisor's range.
inline constexpr std::uint32_t kMasterClockHz = 60'000'000;       // divide-by-5 off
inline constexpr std::uint32_t kSlowMasterClockHz = 12'000'000;   // divide-by-5 on
inline constexpr std::uint32_t kMaxDivisor = 0xFFFF;
// The fastest SCK (divisor 0 of 60 MHz) and the slowest (65535 of 12 MHz,
// 91.55 Hz, rounded up to a whole hertz that can still be reached).
inline constexpr std::uint32_t kFastestSckHz = kMasterClockHz / 2;
inline constexpr std::uint32_t kSlowestSckHz = 92;

inline constexpr std::uint32_t kDefaultSckHz = 1'000'000;

// How the engine's clock is set for one SPI speed.
struct ClockSetting {
  bool divideBy5 = false;   // the 12 MHz master clock instead of 60 MHz
  std::uint16_t divisor = 0;
  std::uint32_t hz = 0;     // the SCK frequency that gives, rounded down

  friend bool operator==(const ClockSetting&, const ClockSetting&) = default;
};

// The SCK frequency of a setting, in hertz (rounded down).
std::uint32_t SckHz(bool divideBy5, std::uint16_t divisor);

// The fastest clock that does not exceed `hz`: the 60 MHz master clock
// whenever its divisor reaches, the 12 MHz one below that (under 458 Hz).
// None for a speed the engine cannot clock as slowly or as fast
// (below kSlowestSckHz, above kFastestSckHz).
std::optional<ClockSetting> ClockFor(std::uint32_t hz);

// The commands that put a freshly reset engine into SPI mode 0 at `clock`:
// the master clock, no adaptive or three-phase clocking, no loopback, the
// divisor, and the pins idle (CS# high, SCK low) with SCK, MOSI and CS#
// driven.
std::vector<std::uint8_t> SetupCommands(const ClockSetting& clock);

// The commands of one transaction over `frame` (1 to 65536 bytes): select,
// clock it out and in, deselect, send immediate, kTransactionOverhead bytes
// more than the frame. The reply is frame.size() bytes.
std::vector<std::uint8_t> TransactionCommands(std::span<const std::uint8_t> frame);
inline constexpr int kTransactionOverhead = 10;

// The commands of one page write in one batch: WREN, the WRITE frame (1 to
// 65536 bytes), each its own selection; then, with the chip deselected,
// `waitBytes` bytes' worth of clock without data (none when 0; at most
// 65536) while the write cycle runs; then RDSR, its status byte read, and
// send immediate. The reply is that one status byte.
std::vector<std::uint8_t> PageWriteCommands(std::span<const std::uint8_t> write, std::uint32_t waitBytes);
inline constexpr int kPageWriteReply = 1;
// The bytes of clock without data that last at least `wait` at `hz`, at
// most 65536 (0 for no wait).
std::uint32_t WaitBytes(std::chrono::microseconds wait, std::uint32_t hz);

// The command that asks the engine to prove it is there, and whether
// `reply` is the answer to it.
std::vector<std::uint8_t> SyncCommands();
bool IsSyncReply(std::span<const std::uint8_t> reply);
inline constexpr int kSyncReplyLength = 2;

}  // namespace usb::ftdi
