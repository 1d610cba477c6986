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

int AddressDigits(std::size_t length) {
  int digits = 1;
  for (std::size_t last = length > 0 ? length - 1 : 0; last > 0xF; last >>= 4) ++digits;
  return digits;
}

std::vector<std::string> FormatListingOf(std::span<const std::uint8_t> image) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int width = std::max(4, AddressDigits(image.size()));
  std::vector<std::string> lines;
  lines.reserve((image.size() + 15) / 16);
  for (std::size_t base = 0; base < image.size(); base += 16) {
    std::string line;
    line.reserve(static_cast<std::size_t>(width) + 2 + 48);
    for (int d = width - 1; d >= 0; --d) line += kDigits[(base >> (4 * d)) & 0xF];
    line += ": ";
    for (std::size_t i = base; i < std::min(image.size(), base + 16); ++i) {
      line += kDigits[image[i] >> 4];
      line += kDigits[image[i] & 0xF];
      line += ' ';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}
