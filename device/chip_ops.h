// The whole chip at once: read, write and compare all 256 bytes in the
// blocks the window uses, over the SPI bus the caller hands in (the callers
// open and close what is behind it).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "device/spi_bus.h"

inline constexpr int ChipSize = 256;
inline constexpr int ReadBlockSize = 16;  // bytes per READ when reading or comparing the chip
inline constexpr int WriteBlockSize = 4;  // bytes per WRITE when writing the chip

// Reads the chip in 16 blocks of 16. `chip` receives all 256 bytes when every
// block arrived, and is not touched otherwise.
LinkResult ReadChip(SpiBus& bus, std::span<std::uint8_t, ChipSize> chip);

// Called after each written block with the number of bytes written so far
// (4, 8, ... 256).
using WriteProgress = std::function<void(int written)>;

// Writes `image` in 64 blocks of 4, each by WriteBlock, calling `progress`
// (when given) after every block. Stops at the first block that fails. The
// image is read block by block as the write goes, not copied first.
LinkResult WriteChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image, const WriteProgress& progress = {});

struct CompareResult {
  LinkResult link = LinkResult::Ok;  // anything but Ok: the comparison did not finish
  bool equal = false;
  // The first differing byte, when !equal and link is Ok.
  int address = 0;
  std::uint8_t chipByte = 0;
  std::uint8_t imageByte = 0;
};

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
