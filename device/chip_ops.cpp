#include "device/chip_ops.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>

#include "device/eeprom.h"

LinkResult ReadBlock(SpiBus& bus, std::uint8_t address, std::uint8_t* destination, int count) {
  // The window's READ is the bridge's frame on every bus.
  return ReadChipRange(bus, WindowProfile(), address, destination, std::min(count, MaxBlock));
}

LinkResult WriteBlock(SpiBus& bus, std::uint8_t address, const std::uint8_t* source, int count) {
  return WriteChipChunk(bus, WindowProfile(), address, source, count);
}

LinkResult ReadChip(SpiBus& bus, std::span<std::uint8_t, ChipSize> chip) {
  return ReadWholeChip(bus, WindowProfile(), chip);
}

LinkResult WriteChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image, const WriteProgress& progress) {
  const ChipProfile window = WindowProfile();
  const WritePlan every = PlanWrite(window, MaxFrame, image, std::nullopt);
  return WritePlanned(bus, window, image, every, [&progress](int done, int) {
           if (progress) progress(done);
         })
      .link;
}

CompareResult CompareChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image) {
  return CompareWholeChip(bus, WindowProfile(), image);
}

VerifyResult VerifyChip(SpiBus& bus, std::span<const std::uint8_t, ChipSize> image) {
  VerifyResult result;
  std::array<std::uint8_t, ChipSize> chip;
  result.link = ReadChip(bus, chip);
  if (result.link != LinkResult::Ok) return result;
  const CompareResult first = CompareBytes(chip, image);
  if (first.equal) return result;
  result.differing = static_cast<int>(
      std::inner_product(chip.begin(), chip.end(), image.begin(), std::size_t{0}, std::plus<>(), std::not_equal_to<>()));
  result.address = first.address;
  result.chipByte = first.chipByte;
  result.imageByte = first.imageByte;
  return result;
}
