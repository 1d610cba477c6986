#include "ui/image_file.h"

#include <algorithm>
#include <array>

bool OpenImageFile(const std::filesystem::path& fileName, std::span<std::uint8_t, ImageSize> image,
                   HexLoadReport* report) {
  // A failed load may already have stored records before the faulty one; they
  // must not reach the image while the listing still shows the old one.
  std::array<std::uint8_t, ImageSize> scratch;
  scratch.fill(ErasedByte);
  HexLoadReport local;
  HexLoadReport& r = report != nullptr ? *report : local;
  if (LoadHexFile(fileName, scratch.data(), ImageSize, &r) == 0) return false;
  if (const HexLoadReport::Cause empty = EmptyLoadCause(r, ImageSize); empty != HexLoadReport::Cause::None) {
    r.cause = empty;
    return false;
  }
  std::copy(scratch.begin(), scratch.end(), image.begin());
  return true;
}

bool SaveImageFile(const std::filesystem::path& fileName,
                   std::span<const std::uint8_t, ImageSize> image, HexSaveReport* report) {
  return SaveHexFile(fileName, image.data(), ImageSize, report) != 0;
}
