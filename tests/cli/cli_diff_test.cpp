// The picture of compare --diff (cli/diff_listing.h) as exact text: no
// difference, one byte, a run, every byte, with the marker and in colour;
// runs apart, runs too long to list whole, and the wider addresses of a
// large chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/diff_listing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using cli::DiffMarking;

// 32 bytes 00 01 .. 1F, two lines of listing.
Bytes Counting() {
  Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes With(Bytes b, std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
  for (const auto& [at, value] : changes) b[at] = value;
  return b;
}

const std::string kRow0 = "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ";
const std::string kRow1 = "0010: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ";
// The room of `cells` bytes that are not shown: three columns each.
std::string Blank(int cells) { return std::string(static_cast<std::size_t>(3 * cells), ' '); }
// Bold red around a chip byte, green around a file byte.
std::string Chip(const std::string& b) { return "\x1b[1;31m" + b + "\x1b[0m"; }
std::string File(const std::string& b) { return "\x1b[32m" + b + "\x1b[0m"; }

struct Case {
  const char* what;
  Bytes file;  // against the chip Counting()
  DiffMarking marking;
  Lines expected;
};

TEST(DiffListing, PictureForEachKindOfDifference) {
  const Bytes chip = Counting();
  Bytes allFF(32, 0xFF);
  const std::string ffRun = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF …";
  const Case cases[] = {
      {"no difference, marker", chip, DiffMarking::Marker, {kRow0, kRow1}},
      {"no difference, colour", chip, DiffMarking::Colour, {kRow0, kRow1}},
      {"one byte, marker",
       With(chip, {{0x13, 0xA5}}),
       DiffMarking::Marker,
       {kRow0, "0010: 10 11 12 13*14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ", "file: " + Blank(3) + "A5", "0x13: chip 13, file A5"}},
      {"one byte, colour",
       With(chip, {{0x13, 0xA5}}),
       DiffMarking::Colour,
       {kRow0, "0010: 10 11 12 " + Chip("13") + " 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ",
        "file: " + Blank(3) + File("A5"), "0x13: chip 13, file A5"}},
      {"a run across a line end, marker",
       With(chip, {{0x0E, 0x00}, {0x0F, 0x00}, {0x10, 0x00}}),
       DiffMarking::Marker,
       {"0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E*0F*", "file: " + Blank(14) + "00 00",
        "0010: 10*11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ", "file: 00", "0x0E–0x10: chip 0E 0F 10, file 00 00 00"}},
      {"a run across a line end, colour",
       With(chip, {{0x0E, 0x00}, {0x0F, 0x00}, {0x10, 0x00}}),
       DiffMarking::Colour,
       {"0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D " + Chip("0E") + " " + Chip("0F") + " ",
        "file: " + Blank(14) + File("00") + " " + File("00"),
        "0010: " + Chip("10") + " 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ", "file: " + File("00"),
        "0x0E–0x10: chip 0E 0F 10, file 00 00 00"}},
      {"two runs, one equal byte between, marker",
       With(chip, {{0x01, 0xEE}, {0x03, 0xEE}, {0x04, 0xEE}}),
       DiffMarking::Marker,
       {"0000: 00 01*02 03*04*05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "file: " + Blank(1) + "EE " + Blank(1) + "EE EE", kRow1,
        "0x01: chip 01, file EE", "0x03–0x04: chip 03 04, file EE EE"}},
      {"every byte, marker (a run longer than 16 bytes is listed in part)",
       allFF,
       DiffMarking::Marker,
       {"0000: 00*01*02*03*04*05*06*07*08*09*0A*0B*0C*0D*0E*0F*", "file: " + ffRun.substr(0, 47),
        "0010: 10*11*12*13*14*15*16*17*18*19*1A*1B*1C*1D*1E*1F*", "file: " + ffRun.substr(0, 47),
        "0x00–0x1F: chip 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F …, file " + ffRun}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cli::FormatDiff(chip, c.file, c.marking), c.expected);
  }
}

TEST(DiffListing, EveryByteInColourMarksEveryCell) {
  const Bytes chip = Counting();
  const Lines lines = cli::FormatDiff(chip, Bytes(32, 0xFF), DiffMarking::Colour);
  ASSERT_EQ(lines.size(), 5u);
  std::string row0 = "0000: ", file0 = "file: ";
  for (int i = 0; i < 16; ++i) {
    static const char digits[] = "0123456789ABCDEF";
    row0 += Chip(std::string("0") + digits[i]) + " ";
    file0 += File("FF") + (i < 15 ? " " : "");
  }
  EXPECT_EQ(lines[0], row0);
  EXPECT_EQ(lines[1], file0);
  EXPECT_EQ(lines[4].rfind("0x00–0x1F: chip 00 01 ", 0), 0u) << lines[4];
  // No marker character where there is colour.
  for (const std::string& line : lines) EXPECT_EQ(line.find('*'), std::string::npos) << line;
}

TEST(DiffListing, LargeChipsKeepTheirWiderAddresses) {
  // 128 KiB: five-digit addresses in the listing, the label under them.
  Bytes chip(128 * 1024, 0xFF);
  Bytes file = chip;
  file[0x1FFFE] = 0x12;
  file[0x1FFFF] = 0x34;
  const Lines lines = cli::FormatDiff(chip, file, DiffMarking::Marker);
  ASSERT_EQ(lines.size(), 8192u + 2u);
  EXPECT_EQ(lines[8190], "1FFE0: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ");
  EXPECT_EQ(lines[8191], "1FFF0: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF*FF*");
  EXPECT_EQ(lines[8192], " file: " + Blank(14) + "12 34");
  EXPECT_EQ(lines[8193], "0x1FFFE–0x1FFFF: chip FF FF, file 12 34");
}

}  // namespace
