// The writer's exact output, byte for byte, and loading it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Erased(int len) { return Bytes(static_cast<std::size_t>(len), ErasedByte); }

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// One data record of sixteen 0x00 bytes at a 16-bit address.
std::string ZeroRecord(unsigned address) {
  char line[64];
  const unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
  std::snprintf(line, sizeof line, ":10%04X0000000000000000000000000000000000%02X\r\n", address,
                (0x100 - (sum & 0xFF)) & 0xFF);
  return line;
}

std::string ZerosOf65552() {
  std::string text;
  for (unsigned a = 0; a < 0x10000; a += 16) text += ZeroRecord(a);
  text += ":020000021000EC\r\n";
  text += ZeroRecord(0);
  text += ":00000001FF\r\n";
  return text;
}

struct WriteCase {
  const char* name;
  std::function<Bytes()> image;
  std::string expected;
};

const WriteCase kWriteCases[] = {
    {"all erased", [] { return Erased(ImageSize); }, Lines({":00000001FF"})},
    {"0x00 to 0x0F at 0 to 15",
     [] {
       Bytes b = Erased(ImageSize);
       for (int i = 0; i < 16; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
       return b;
     },
     Lines({":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"})},
    {"blocks are written whole",
     [] {
       Bytes b = Erased(ImageSize);
       b[0x25] = 0xA5;
       b[0xF0] = 0x12;
       return b;
     },
     Lines({":10002000FFFFFFFFFFA5FFFFFFFFFFFFFFFFFFFF3A", ":1000F00012FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD",
            ":00000001FF"})},
    {"last eight bytes",
     [] {
       Bytes b = Erased(ImageSize);
       for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(0xF8 + i)] = static_cast<std::uint8_t>(i + 1);
       return b;
     },
     Lines({":1000F000FFFFFFFFFFFFFFFF0102030405060708E4", ":00000001FF"})},
    {"every position holds its address",
     [] {
       Bytes b(ImageSize);
       for (int i = 0; i < ImageSize; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
       return b;
     },
     [] {
       std::string text;
       for (unsigned row = 0; row < 16; ++row) {
         char line[64];
         unsigned sum = 0x10 + row * 16;
         int w = std::snprintf(line, sizeof line, ":1000%02X00", row * 16);
         for (unsigned i = 0; i < 16; ++i) {
           w += std::snprintf(line + w, sizeof line - static_cast<std::size_t>(w), "%02X", row * 16 + i);
           sum += row * 16 + i;
         }
         std::snprintf(line + w, sizeof line - static_cast<std::size_t>(w), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
         text += line;
       }
       return text + ":00000001FF\r\n";
     }()},
    {"20 zero bytes: a short last block", [] { return Bytes(20, 0x00); },
     Lines({":1000000000000000000000000000000000000000F0", ":0400100000000000EC", ":00000001FF"})},
    {"length 0", [] { return Bytes(); }, Lines({":00000001FF"})},
    {"65,552 zero bytes: a segment record before the second page", [] { return Bytes(65552, 0x00); },
     ZerosOf65552()},
    {"131,072 erased bytes: the segment record stands alone", [] { return Erased(131072); },
     Lines({":020000021000EC", ":00000001FF"})},
    {"1 MiB erased: one segment record per page",
     [] { return Erased(MaxHexSaveLength); },
     Lines({":020000021000EC", ":020000022000DC", ":020000023000CC", ":020000024000BC",
            ":020000025000AC", ":0200000260009C", ":0200000270008C", ":0200000280007C",
            ":0200000290006C", ":02000002A0005C", ":02000002B0004C", ":02000002C0003C",
            ":02000002D0002C", ":02000002E0001C", ":02000002F0000C", ":00000001FF"})},
};

TEST(SaveHexFile, WritesExactlyTheseFiles) {
  TempDir dir;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    const Bytes image = c.image();
    const auto file = dir / "out.hex";
    ASSERT_EQ(SaveHexFile(file, image.data(), static_cast<int>(image.size())), 1);
    const std::string text = ReadWholeFile(file);
    EXPECT_EQ(text.size(), c.expected.size());
    EXPECT_TRUE(text == c.expected) << "first difference at "
                                    << std::mismatch(text.begin(), text.end(), c.expected.begin(),
                                                     c.expected.end()).first - text.begin();

    // Loading into a buffer cleared to ErasedByte gives the image back.
    Bytes loaded = Erased(static_cast<int>(image.size()));
    EXPECT_EQ(LoadHexFile(file, loaded.data(), static_cast<int>(loaded.size())), 1);
    EXPECT_TRUE(loaded == image);
  }
}

TEST(SaveHexFile, SixtyFiveThousandFiveHundredFiftyTwoZerosEndsAsListed) {
  TempDir dir;
  const Bytes image(65552, 0x00);
  ASSERT_EQ(SaveHexFile(dir / "z.hex", image.data(), 65552), 1);
  const std::string text = ReadWholeFile(dir / "z.hex");
  const std::string tail = Lines({":10FFF0000000000000000000000000000000000001", ":020000021000EC",
                                  ":1000000000000000000000000000000000000000F0", ":00000001FF"});
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(SaveHexFile, LengthOutOfRangeWritesNothing) {
  TempDir dir;
  const Bytes image(static_cast<std::size_t>(MaxHexSaveLength) + 16, 0x00);
  const int lengths[] = {-1, MaxHexSaveLength + 1, MaxHexSaveLength + 16};
  for (int len : lengths) {
    SCOPED_TRACE(len);
    EXPECT_EQ(SaveHexFile(dir / "x.hex", image.data(), len), 0);
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(SaveHexFile, RandomImagesRoundTrip) {
  TempDir dir;
  std::mt19937 random(20250601);
  for (int round = 0; round < 12; ++round) {
    const int len = round == 0 ? 0 : round == 1 ? MaxHexSaveLength
                                     : std::uniform_int_distribution<int>(0, MaxHexSaveLength)(random);
    SCOPED_TRACE("length " + std::to_string(len));
    Bytes image(static_cast<std::size_t>(len));
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    // Erased stretches too, so that blocks are left out and pages skipped.
    for (int k = 0; k < 8 && len > 0; ++k) {
      const int from = std::uniform_int_distribution<int>(0, len - 1)(random);
      const int to = std::min(len, from + std::uniform_int_distribution<int>(0, 140000)(random));
      std::fill(image.begin() + from, image.begin() + to, ErasedByte);
    }
    const auto file = dir / "r.hex";
    ASSERT_EQ(SaveHexFile(file, image.data(), len), 1);
    Bytes loaded = Erased(len);
    HexLoadReport report;
    ASSERT_EQ(LoadHexFile(file, loaded.data(), len, &report), 1);
    EXPECT_EQ(report.cause, HexLoadReport::Cause::None);
    EXPECT_TRUE(loaded == image);
  }
}

// The file as the record format describes it, one printf at a time: the
// oracle for large random images, where the writer's fast formatting of whole
// blocks has to give exactly the same text as this.
std::string PlainlyWritten(const Bytes& image) {
  std::string text;
  char field[32];
  const int len = static_cast<int>(image.size());
  int s0 = 0;
  for (int p = 0; p < len;) {
    const int n = std::min(16, len - p);
    if (std::any_of(image.begin() + p, image.begin() + p + n, [](std::uint8_t b) { return b != ErasedByte; })) {
      const unsigned address = static_cast<unsigned>(p) % 65536;
      unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF);
      std::snprintf(field, sizeof field, ":%02X%04X00", n, address);
      text += field;
      for (int i = 0; i < n; ++i) {
        std::snprintf(field, sizeof field, "%02X", image[static_cast<std::size_t>(p + i)]);
        text += field;
        sum += image[static_cast<std::size_t>(p + i)];
      }
      std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
      text += field;
    }
    p += n;
    const int s = (p & 0xF0000) >> 4;
    if (s != s0 && p < len) {
      std::snprintf(field, sizeof field, ":02000002%04X%02X\r\n", s, (0x100 - ((0x04 + (s >> 8)) & 0xFF)) & 0xFF);
      text += field;
      s0 = s;
    }
  }
  return text + ":00000001FF\r\n";
}

TEST(SaveHexFile, RandomImagesAreWrittenAsTheFormatSpellsThem) {
  TempDir dir;
  std::mt19937 random(20261224);
  // Whole blocks of random bytes; blocks with a single byte that is not
  // erased, first or last; a short last block; and lengths past 64 KiB.
  const int lengths[] = {ImageSize, 4096 + 7, 65536 + 16 + 9, MaxHexSaveLength};
  for (const int len : lengths) {
    SCOPED_TRACE("length " + std::to_string(len));
    Bytes image(static_cast<std::size_t>(len));
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    for (int block = 0; block + 16 <= len; block += 16) {
      const int kind = std::uniform_int_distribution<int>(0, 5)(random);
      if (kind == 0) std::fill_n(image.begin() + block, 16, ErasedByte);
      if (kind == 1 || kind == 2) {
        std::fill_n(image.begin() + block, 16, ErasedByte);
        image[static_cast<std::size_t>(block + (kind == 1 ? 0 : 15))] = static_cast<std::uint8_t>(random() % 255);
      }
    }
    const auto file = dir / "spelled.hex";
    ASSERT_EQ(SaveHexFile(file, image.data(), len), 1);
    EXPECT_TRUE(ReadWholeFile(file) == PlainlyWritten(image));
  }
}

}  // namespace
