// The chip's instructions of a single byte or two, in the family's
// instruction set (chips/instructions.h): WREN or WRDI, and RDSR, each sent
// as one transaction of the SPI bus (device/spi_bus.h) it is handed. None of them
// opens or closes anything. READ and WRITE, whose frames depend on the
// chip's address, are the engine's (device/family_ops.h); the window's
// ReadBlock and WriteBlock are in device/chip_ops.h.
//
// Frames: WREN and WRDI are one byte; RDSR is the code and a filler byte;
// READ and WRITE are the code, the address and data bytes up to the bus's
// 64-byte frame. Filler bytes are 0xFF, so that a bridge that only echoes
// what it is sent reads as a busy chip and never as a finished write.
//
// A write cycle's end is judged by bit 0 of the status (write in progress)
// alone: the upper bits differ between makers.
#pragma once

#include <chrono>
#include <cstdint>

#include "chips/instructions.h"
#include "device/spi_bus.h"

inline constexpr std::uint8_t kFiller = 0xFF;  // sent while the chip answers
inline constexpr int MaxBlock = MaxFrame - 2;  // data bytes in one READ or WRITE of a one-byte address

// The window's pause between two status polls of a running write cycle.
inline constexpr std::chrono::milliseconds kPollInterval{10};
// How long a write cycle is polled while the chip stays busy, before giving
// up: forty times the 5 ms write-cycle maximum of these chips, so that a
// slow part, a coarse system timer (Windows sleeps in 15.6 ms steps) and
// the round trips of the polls themselves (about 17 ms each on an FTDI
// adapter) never reach it, while a chip that will never finish is reported
// within a fifth of a second.
inline constexpr std::chrono::milliseconds kBusyBound{200};

// WREN (true) or WRDI (false), as a selection of its own.
LinkResult WriteEnable(SpiBus& bus, bool on);

// The status register, or 0xFF when the transaction failed (the reason in
// *result when given, and in the bus's LastFailure()).
std::uint8_t ReadStatus(SpiBus& bus, LinkResult* result = nullptr);
