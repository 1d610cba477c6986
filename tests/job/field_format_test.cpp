// The formats' bytes and texts, the list cells they take, and the
// checksums against their published check values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/field_format.h"

namespace {

using job::FieldFormat;
using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Checksums, CheckValuesOf123456789) {
  const Bytes check = Of("123456789");
  EXPECT_EQ(job::Crc16Ccitt(check), 0x29B1);
  EXPECT_EQ(job::Crc32(check), 0xCBF43926u);
  EXPECT_EQ(job::Sum8(check), 0xDD);  // 0x1DD
  EXPECT_EQ(job::Crc16Ccitt({}), 0xFFFF);
  EXPECT_EQ(job::Crc32({}), 0u);
}

TEST(Counters, PlacedInEveryFormat) {
  struct Case {
    FieldFormat format;
    int size;
    std::uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {FieldFormat::U16le, 2, 0x1234, {0x34, 0x12}},
      {FieldFormat::U16be, 2, 0x1234, {0x12, 0x34}},
      {FieldFormat::U32le, 4, 1000, {0xE8, 0x03, 0x00, 0x00}},
      {FieldFormat::U32be, 4, 1000, {0x00, 0x00, 0x03, 0xE8}},
      {FieldFormat::U64le, 8, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
      {FieldFormat::U64be, 8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
      {FieldFormat::Bcd, 3, 12345, {0x01, 0x23, 0x45}},
      {FieldFormat::Bcd, 1, 99, {0x99}},
      {FieldFormat::AsciiDec, 6, 1234, Of("001234")},
      {FieldFormat::AsciiHex, 4, 0xBEEF, Of("BEEF")},
      {FieldFormat::AsciiHex, 6, 0x2A, Of("00002A")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(job::FormatName(c.format)) + " " + std::to_string(c.value));
    Bytes out(static_cast<std::size_t>(c.size), 0xEE);
    job::PlaceNumber(c.format, c.value, out);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Counters, LargestValueOfEachFormat) {
  EXPECT_EQ(job::LargestValue(FieldFormat::U16le, 2), 0xFFFFu);
  EXPECT_EQ(job::LargestValue(FieldFormat::U32be, 4), 0xFFFFFFFFu);
  EXPECT_EQ(job::LargestValue(FieldFormat::U64le, 8), UINT64_MAX);
  EXPECT_EQ(job::LargestValue(FieldFormat::Bcd, 2), 9999u);
  EXPECT_EQ(job::LargestValue(FieldFormat::AsciiDec, 3), 999u);
  EXPECT_EQ(job::LargestValue(FieldFormat::AsciiHex, 3), 0xFFFu);
  EXPECT_EQ(job::LargestValue(FieldFormat::AsciiDec, 30), UINT64_MAX);  // more digits than 64 bits
  EXPECT_EQ(job::LargestValue(FieldFormat::Bcd, 10), UINT64_MAX);
}

TEST(ListCells, ReadInTheirFormat) {
  struct Case {
    FieldFormat format;
    int size;
    const char* cell;
    std::optional<Bytes> bytes;  // nullopt: refused
  };
  const Case cases[] = {
      {FieldFormat::Bytes, 6, "00:1A:2b:3C:4d:5E", Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {FieldFormat::Bytes, 6, "00-1A-2B-3C-4D-5E", Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {FieldFormat::Bytes, 6, "001A.2B3C.4D5E", Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {FieldFormat::Bytes, 4, "DE AD BE EF", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
      {FieldFormat::Bytes, 4, " deadbeef ", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
      {FieldFormat::Bytes, 4, "DEADBE", std::nullopt},       // too few
      {FieldFormat::Bytes, 4, "DEADBEEF00", std::nullopt},   // too many
      {FieldFormat::Bytes, 4, "D:EADBEEF", std::nullopt},    // a separator inside a byte
      {FieldFormat::Bytes, 4, "DEADBEEG", std::nullopt},
      {FieldFormat::Bytes, 2, "", std::nullopt},
      {FieldFormat::U16le, 2, "4660", Bytes{0x34, 0x12}},
      {FieldFormat::U16be, 2, "0x1234", Bytes{0x12, 0x34}},
      {FieldFormat::U16be, 2, "000123", Bytes{0x00, 0x7B}},  // padded serials
      {FieldFormat::U16le, 2, "65536", std::nullopt},
      {FieldFormat::U16le, 2, "-1", std::nullopt},
      {FieldFormat::U16le, 2, "12a", std::nullopt},
      {FieldFormat::U16le, 2, "0x", std::nullopt},
      {FieldFormat::U64be, 8, "18446744073709551616", std::nullopt},  // 2^64
      {FieldFormat::Bcd, 2, "123", Bytes{0x01, 0x23}},
      {FieldFormat::Bcd, 2, "12345", std::nullopt},
      {FieldFormat::Bcd, 2, "12A", std::nullopt},
      {FieldFormat::AsciiDec, 4, "42", Of("0042")},
      {FieldFormat::AsciiDec, 4, "12345", std::nullopt},
      {FieldFormat::AsciiHex, 4, "beef", Of("BEEF")},
      {FieldFormat::AsciiHex, 4, "xyz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(job::FormatName(c.format)) + " [" + c.cell + "]");
    EXPECT_EQ(job::CellBytes(c.format, c.size, c.cell), c.bytes);
  }
}

TEST(FieldTexts, FollowOneRulePerFormat) {
  EXPECT_EQ(job::ValueText(FieldFormat::U32le, Bytes{0xE8, 0x03, 0, 0}), "1000");
  EXPECT_EQ(job::ValueText(FieldFormat::U16be, Bytes{0x03, 0xE8}), "1000");
  EXPECT_EQ(job::ValueText(FieldFormat::Bcd, Bytes{0x00, 0x12}), "0012");
  EXPECT_EQ(job::ValueText(FieldFormat::AsciiDec, Of("0042")), "0042");
  EXPECT_EQ(job::ValueText(FieldFormat::Bytes, Bytes{0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(job::ValueText(FieldFormat::Bytes, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), "01:02:03:04:05:06:07:08");
  EXPECT_EQ(job::ValueText(FieldFormat::Bytes, Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "DEADBEEF");
  EXPECT_EQ(job::ValueText(FieldFormat::Raw, Bytes{0xDE, 0xAD}), "DE:AD");
  EXPECT_EQ(job::ChecksumText(0x29B1, 2), "0x29B1");
  EXPECT_EQ(job::ChecksumText(0x0A, 1), "0x0A");
  EXPECT_EQ(job::ChecksumText(0xCBF43926u, 4), "0xCBF43926");
}

TEST(FieldFormats, NamesRoundTrip) {
  for (const char* name : {"u16le", "u16be", "u32le", "u32be", "u64le", "u64be", "bcd", "ascii-dec", "ascii-hex",
                           "bytes", "crc16-ccitt", "crc32", "sum8"}) {
    SCOPED_TRACE(name);
    const auto format = job::FormatFromName(name);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(job::FormatName(*format), name);
  }
  EXPECT_FALSE(job::FormatFromName("raw").has_value());
  EXPECT_FALSE(job::FormatFromName("U32LE").has_value());
  EXPECT_FALSE(job::FormatFromName("crc16").has_value());
}

}  // namespace
