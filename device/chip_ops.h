// The window's chip operations: the 256-byte chip as the window works it,
// one profile of the chip engine (WindowProfile() of device/family_ops.h),
// over the SPI bus the caller hands in (the callers open and close what is
// behind it).
//
// ReadBlock and WriteBlock are the window's two instructions on blocks:
// READ and WRITE with a one-byte address, up to 62 data bytes (the bus's
// 64-byte frame), the write polled every kPollInterval until the chip's busy
// bit clears. ReadChip, WriteChip, CompareChip and VerifyChip are the whole
// chip in the window's blocks: 16 READs of 16 bytes, 64 WRITEs of 4.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "device/family_ops.h"
#include "device/spi_bus.h"

inline constexpr int ChipSize = 256;
inline constexpr int ReadBlockSize = 16;  // bytes per READ when reading or comparing the chip
inline constexpr int WriteBlockSize = 4;  // bytes per WRITE when writing the chip

// Reads `count` bytes (cut to 62; a negative count reads none) from
// `address` upward into `destination`, with one READ. The destination is
// written only when the transaction succeeded, and only its first count
// bytes.
LinkResult ReadBlock(SpiBus& bus, std::uint8_t address, std::uint8_t* destination, int count);

// Writes `count` bytes (cut to 62; a negative count writes none) of `source`
// from `address` with WREN, then one WRITE, then RDSR at once and again every
// kPollInterval until bit 0 is clear. ChipBusy when it is still set after
// kBusyBound. The block is neither split at page boundaries nor read back.
// The waits are on the bus's clock. A stop request (SpiBus::SetStopRequest)
// refuses the WREN or the WRITE; once the WRITE has gone, its cycle is
// polled to the end all the same.
LinkResult WriteBlock(SpiBus& bus, std::uint8_t address, const std::uint8_t* source, int count);

// Reads the chip in 16 blocks of 16. `chip` receives all 256 bytes when every
// block arrived, and is not touched otherwise.
LinkResult ReadChip(SpiBus& bus, std::span<std::uint8_t, ChipSize> chip);

// Called after each written block with the number of bytes written so far
// (4, 8, ... 256).
using WriteProgress = std::function<void(int written)>;

// Writes `image` in 64 blocks of 4, each as WriteBlock writes it, calling
// `progress` (when given) after every block. Stops at the first block that
// fails. The image is read block by block as the write goes, not copied
// first.
LinkResult WriteChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image, const WriteProgress& progress = {});

// Reads the chip in blocks of 16 into a block of its own and compares each
// with `image`, stopping after the first block that differs.
CompareResult CompareChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image);

struct VerifyResult {
  LinkResult link = LinkResult::Ok;  // anything but Ok: the chip could not be read back
  int differing = 0;                 // bytes of the chip that differ from the image
  // The first differing byte, when differing > 0.
  int address = 0;
  std::uint8_t chipByte = 0;
  std::uint8_t imageByte = 0;
  bool equal() const { return link == LinkResult::Ok && differing == 0; }
};

// Reads the whole chip back in 16 blocks of 16, as ReadChip does, and
// compares all 256 bytes with `image`: for a check after a write, which has
// to say how much of the image did not take, not only whether.
VerifyResult VerifyChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image);
