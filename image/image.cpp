#include "image/image.h"

#include <algorithm>

std::uint8_t ImageBuffer[ImageSize] = {};

void ClearBuffer() { std::fill(std::begin(ImageBuffer), std::end(ImageBuffer), ErasedByte); }

Listing FormatListing(std::span<const std::uint8_t, ImageSize> image) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Listing lines;
  for (int row = 0; row < ListingLines; ++row) {
    const int base = row * 16;
    std::string& line = lines[static_cast<std::size_t>(row)];
    line.reserve(ListingLineLength);
    line += kDigits[(base >> 12) & 0xF];
    line += kDigits[(base >> 8) & 0xF];
    line += kDigits[(base >> 4) & 0xF];
    line += kDigits[base & 0xF];
    line += ": ";
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t b = image[static_cast<std::size_t>(base + i)];
      line += kDigits[b >> 4];
      line += kDigits[b & 0xF];
      line += ' ';
    }
  }
  return lines;
}
