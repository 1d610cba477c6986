#include "image/image.h"

#include <algorithm>

// The window's fixed-size listing is the general one for 256 bytes.
Listing FormatListing(std::span<const std::uint8_t, ImageSize> image) {
  std::vector<std::string> all = FormatListingOf(image);
  Listing lines;
  std::move(all.begin(), all.end(), lines.begin());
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
