// The images the tests fill chips and files with: a ramp, a stepped
// pattern, random bytes of a fixed seed, the erased chip. Each works on a
// std::array (the window's image, a simulated chip's memory) or gives a
// vector of any length (the chips of the family).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace support {

// Byte i is `first` + `step` * i, modulo 256.
template <class Image>
Image Steps(int first, int step) {
  Image image{};
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(first + step * static_cast<int>(i));
  return image;
}

// Byte i is i modulo 256.
template <class Image>
Image Ramp() {
  return Steps<Image>(0, 1);
}

// Every byte 0xFF, as an erased chip reads.
template <class Image>
Image Erased() {
  Image image{};
  std::fill(image.begin(), image.end(), std::uint8_t{0xFF});
  return image;
}

// `n` bytes of a generator seeded with `seed`: the same bytes in every run.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The same for a whole array.
template <class Image>
Image Random(unsigned seed) {
  std::mt19937 random(seed);
  Image image{};
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

}  // namespace support
