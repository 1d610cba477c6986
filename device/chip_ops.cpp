#include "device/chip_ops.h"

#include <algorithm>
#include <array>

#include "device/eeprom.h"

LinkResult ReadChip(SpiBus& bus, std::span<std::uint8_t, ChipSize> chip) {
  std::array<std::uint8_t, ChipSize> scratch;
  for (int address = 0; address < ChipSize; address += ReadBlockSize) {
    const LinkResult r = ReadBlock(bus, static_cast<std::uint8_t>(address), scratch.data() + address, ReadBlockSize);
    if (r != LinkResult::Ok) return r;
  }
  std::copy(scratch.begin(), scratch.end(), chip.begin());
  return LinkResult::Ok;
}

LinkResult WriteChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image, const WriteProgress& progress) {
  for (int address = 0; address < ChipSize; address += WriteBlockSize) {
    const LinkResult r = WriteBlock(bus, static_cast<std::uint8_t>(address), image.data() + address, WriteBlockSize);
    if (r != LinkResult::Ok) return r;
    if (progress) progress(address + WriteBlockSize);
  }
  return LinkResult::Ok;
}

CompareResult CompareChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image) {
  CompareResult result;
  std::array<std::uint8_t, ReadBlockSize> block;
  for (int address = 0; address < ChipSize; address += ReadBlockSize) {
    result.link = ReadBlock(bus, static_cast<std::uint8_t>(address), block.data(), ReadBlockSize);
    if (result.link != LinkResult::Ok) return result;
    const auto expected = image.subspan(static_cast<std::size_t>(address), ReadBlockSize);
    const auto [chipAt, imageAt] = std::mismatch(block.begin(), block.end(), expected.begin());
    if (chipAt != block.end()) {
      result.address = address + static_cast<int>(chipAt - block.begin());
      result.chipByte = *chipAt;
      result.imageByte = *imageAt;
      return result;
    }
  }
  result.equal = true;
  return result;
}

VerifyResult VerifyChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image) {
  VerifyResult result;
  std::array<std::uint8_t, ChipSize> chip;
  result.link = ReadChip(bus, chip);
  if (result.link != LinkResult::Ok) return result;
  for (int address = ChipSize - 1; address >= 0; --address) {
    const auto at = static_cast<std::size_t>(address);
    if (chip[at] == image[at]) continue;
    ++result.differing;
    result.address = address;
    result.chipByte = chip[at];
    result.imageByte = image[at];
  }
  return result;
}
