// The listing of images of every chip size: lines, address column width, and
// the same lines as the window's listing for 256 bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

TEST(ListingOf, AddressColumnIsAsWideAsTheLastAddressNeeds) {
  struct Case {
    std::size_t length;
    std::size_t lines;
    std::string first;  // the head of the first line
    std::string last;   // the whole last line
  };
  const Case cases[] = {
      {128, 8, "0000: 00 01 ", "0070: 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F "},
      {8192, 512, "0000: ", "1FF0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "},
      {65536, 4096, "0000: ", "FFF0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "},
      {131072, 8192, "00000: 00 ", "1FFF0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "},
      {20, 2, "0000: ", "0010: 10 11 12 13 "},
      {0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> image(c.length);
    for (std::size_t i = 0; i < c.length; ++i) image[i] = static_cast<std::uint8_t>(i);
    const std::vector<std::string> lines = FormatListingOf(image);
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines == 0) continue;
    EXPECT_TRUE(lines.front().starts_with(c.first)) << lines.front();
    EXPECT_EQ(lines.back(), c.last);
  }
}

TEST(ListingOf, For256BytesItIsTheWindowsListing) {
  std::array<std::uint8_t, ImageSize> image;
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Listing window = FormatListing(image);
  EXPECT_EQ(FormatListingOf(image), std::vector<std::string>(window.begin(), window.end()));
}

TEST(ListingOf, AddressDigits) {
  struct Case {
    std::size_t length;
    int digits;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{256, 2}, Case{257, 3}, Case{512, 3},
                       Case{8192, 4}, Case{65536, 4}, Case{65537, 5}, Case{131072, 5}}) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(AddressDigits(c.length), c.digits);
  }
}

}  // namespace
