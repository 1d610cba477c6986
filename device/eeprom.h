// The instructions of a 256-byte 25-series SPI EEPROM (one-byte address),
// each sent as one transaction of the SPI bus (device/spi_bus.h) it is
// handed. None of them opens or closes anything.
//
// Frames: WREN and WRDI are one byte; RDSR is the code and a filler byte;
// READ and WRITE are the code, the address and up to 62 data bytes, which
// fills the bus's 64-byte frame. Filler bytes are 0xFF, so that a bridge
// that only echoes what it is sent reads as a busy chip and never as a
// finished write.
//
// Only bit 0 of the status (write in progress) is ever examined: the upper
// bits differ between makers.
#pragma once

#include <chrono>
#include <cstdint>

#include "device/spi_bus.h"

inline constexpr std::uint8_t kWren = 0x06;   // set the write-enable latch
inline constexpr std::uint8_t kWrdi = 0x04;   // clear the write-enable latch
inline constexpr std::uint8_t kRdsr = 0x05;   // read the status register
inline constexpr std::uint8_t kRead = 0x03;   // read from the address upward
inline constexpr std::uint8_t kWrite = 0x02;  // write from the address, into one page
inline constexpr std::uint8_t kFiller = 0xFF; // sent while the chip answers

inline constexpr std::uint8_t kStatusBusy = 0x01;  // write cycle in progress
inline constexpr int MaxBlock = MaxFrame - 2;      // data bytes in one READ or WRITE

// The pause between two status polls of a running write cycle.
inline constexpr std::chrono::milliseconds kPollInterval{10};
// How long WriteBlock polls a chip that stays busy before giving up: forty
// times the 5 ms write-cycle maximum of these chips, so that a slow part, a
// coarse system timer (Windows sleeps in 15.6 ms steps) and the round trips
// of the polls themselves (about 17 ms each on an FTDI adapter) never reach
// it, while a chip that will never finish is reported within a fifth of a
// second.
inline constexpr std::chrono::milliseconds kBusyBound{200};

// WREN (true) or WRDI (false), as a selection of its own.
LinkResult WriteEnable(SpiBus& bus, bool on);

// The status register, or 0xFF when the transaction failed (the reason in
// *result when given, and in the bus's LastFailure()).
std::uint8_t ReadStatus(SpiBus& bus, LinkResult* result = nullptr);

// Reads `count` bytes (cut to 62; a negative count reads none) from
// `address` upward into `destination`, with one READ. The destination is
// written only when the transaction succeeded, and only its first count
// bytes.
LinkResult ReadBlock(SpiBus& bus, std::uint8_t address, std::uint8_t* destination, int count);

// Writes `count` bytes (cut to 62; a negative count writes none) of `source`
// from `address` with WREN, then one WRITE, then RDSR at once and again every
// kPollInterval until bit 0 is clear. ChipBusy when it is still set after
// kBusyBound. The block is neither split at page boundaries nor read back.
// The waits are on the bus's clock. A stop request (SpiBus::SetStopRequest) refuses the WREN or the WRITE; once the
// WRITE has gone, its cycle is polled to the end all the same.
LinkResult WriteBlock(SpiBus& bus, std::uint8_t address, const std::uint8_t* source, int count);
