#include "image/image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <string>

namespace {

using Image = std::array<std::uint8_t, ImageSize>;

Image Filled(std::uint8_t value) {
  Image image;
  image.fill(value);
  return image;
}

TEST(FormatListing, EveryLineHasHeadSixteenBytesAndTrailingBlank) {
  Image image;
  for (int i = 0; i < ImageSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  const Listing lines = FormatListing(image);
  ASSERT_EQ(lines.size(), 16u);
  for (int row = 0; row < 16; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::string& line = lines[static_cast<std::size_t>(row)];
    ASSERT_EQ(line.size(), 54u);
    char head[8];
    std::snprintf(head, sizeof head, "%04X: ", row * 16);
    EXPECT_EQ(line.substr(0, 6), head);
    for (int i = 0; i < 16; ++i) {
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02X ", 255 - (row * 16 + i));
      EXPECT_EQ(line.substr(static_cast<std::size_t>(6 + 3 * i), 3), cell) << "byte " << i;
    }
  }
}

struct ListingCase {
  const char* name;
  Image image;
  int row;
  const char* expected;
};

Image FirstRowCounting() {
  Image image = Filled(ErasedByte);
  for (int i = 0; i < 16; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return image;
}

Image WithBytes(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
  Image image = Filled(0x00);
  for (const auto& [at, value] : bytes) image[static_cast<std::size_t>(at)] = value;
  return image;
}

TEST(FormatListing, Lines) {
  const ListingCase cases[] = {
      {"erased, first line", Filled(ErasedByte), 0,
       "0000: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "},
      {"erased, last line", Filled(ErasedByte), 15,
       "00F0: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "},
      {"0x00 to 0x0F", FirstRowCounting(), 0,
       "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "},
      {"letter digits upper case, small values keep the zero",
       WithBytes({{0x20, 0xAB}, {0x21, 0x05}, {0x22, 0xcd}, {0x2F, 0x0e}}), 2,
       "0020: AB 05 CD 00 00 00 00 00 00 00 00 00 00 00 00 0E "},
      {"row head with a letter digit", WithBytes({{0xA0, 0x10}}), 10,
       "00A0: 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing lines = FormatListing(c.image);
    EXPECT_EQ(lines[static_cast<std::size_t>(c.row)], c.expected);
  }
}

TEST(FormatListing, DependsOnlyOnTheBytes) {
  const Image image = WithBytes({{0x00, 0x12}, {0xFF, 0x34}});
  EXPECT_EQ(FormatListing(image), FormatListing(image));
  Image other = image;
  other[0xFF] = 0x35;
  EXPECT_NE(FormatListing(image)[15], FormatListing(other)[15]);
  EXPECT_EQ(FormatListing(image)[0], FormatListing(other)[0]);
}

}  // namespace
