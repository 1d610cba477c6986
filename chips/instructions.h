// The instruction set of the 25-series SPI EEPROMs, the one definition for
// the chip engine (device/) and the simulated chip (sim/): the instruction
// codes, the bits of the status register, and how the 512-byte chip sends
// address bit 8.
//
// Only what every maker of the family agrees on is here. The status bits
// above BP1:BP0 differ between makers (WPEN on some), and nothing here
// names them.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kWrsr = 0x01;   // write the status register (block protection)
inline constexpr std::uint8_t kWrite = 0x02;  // write from the address, into one page
inline constexpr std::uint8_t kRead = 0x03;   // read from the address upward
inline constexpr std::uint8_t kWrdi = 0x04;   // clear the write-enable latch
inline constexpr std::uint8_t kRdsr = 0x05;   // read the status register
inline constexpr std::uint8_t kWren = 0x06;   // set the write-enable latch

inline constexpr std::uint8_t kStatusBusy = 0x01;          // WIP: write cycle in progress
inline constexpr std::uint8_t kStatusWel = 0x02;           // WEL: write-enable latch
inline constexpr std::uint8_t kStatusBlockProtect = 0x0C;  // BP1:BP0

// On the 512-byte chip, whose address is one byte, address bit 8 travels as
// this bit of the READ and WRITE codes (0x0B, 0x0A).
inline constexpr std::uint8_t kAddressBit8InCode = 0x08;
