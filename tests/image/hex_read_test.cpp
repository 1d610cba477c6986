// The reader: which bytes land where, the result, and the first fault named.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Cause = HexLoadReport::Cause;

struct Patch {
  int at;
  Bytes bytes;
};

struct ReadCase {
  const char* name;
  std::string text;
  int result;
  std::vector<Patch> stored;  // on a buffer of ImageSize erased bytes
  Cause cause = Cause::None;
  int line = 0;
};

Bytes Counting(int from, int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(from + i));
  return b;
}

// A data record of `count` bytes 0, 1, 2, ... at address 0.
std::string CountingRecord(int count) {
  std::string line = ":";
  unsigned sum = static_cast<unsigned>(count);
  auto put = [&line](unsigned b) {
    static const char digits[] = "0123456789ABCDEF";
    line += digits[(b >> 4) & 0xF];
    line += digits[b & 0xF];
  };
  put(static_cast<unsigned>(count));
  line += "000000";
  for (int i = 0; i < count; ++i) {
    put(static_cast<unsigned>(i));
    sum += static_cast<unsigned>(i);
  }
  put((0x100 - (sum & 0xFF)) & 0xFF);
  return line;
}

const std::string kCounting16 = ":10000000000102030405060708090A0B0C0D0E0F78";

const ReadCase kReadCases[] = {
    {"upper case, CR LF", kCounting16 + "\r\n:00000001FF\r\n", 1, {{0, Counting(0, 16)}}},
    {"lower case, LF", ":10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n", 1,
     {{0, Counting(0, 16)}}},
    {"a CR anywhere is dropped", ":1000000000010203\r0405060708090A0B0C0D0E0F78\r\r\n", 1,
     {{0, Counting(0, 16)}}},
    {"segment value", ":020000020001FB\r\n:040000001122334452\r\n:00000001FF\r\n", 1,
     {{16, {0x11, 0x22, 0x33, 0x44}}}},
    {"linear value puts bytes past a 256-byte buffer",
     ":020000040001F9\r\n:040000001122334452\r\n:00000001FF\r\n", 1, {}},
    {"bad checksum: stored all the same, result 0", ":0100000055AB\r\n:00000001FF\r\n", 0,
     {{0, {0x55}}}, Cause::BadChecksum, 1},
    {"bytes past the end are dropped", ":1000F800000102030405060708090A0B0C0D0E0F80\r\n", 1,
     {{0xF8, Counting(0, 8)}}},
    {"start segment address ignored", ":0400000300001000E9\r\n:00000001FF\r\n", 1, {}},
    {"start linear address ignored", ":0400000500001000E7\r\n:00000001FF\r\n", 1, {}},
    {"type 03 with a bad checksum", ":0400000300001000E8\r\n", 0, {}, Cause::BadChecksum, 1},
    {"type 05 with a bad checksum", ":0400000500001000E6\r\n", 0, {}, Cause::BadChecksum, 1},
    {"unknown type ignored", ":0100000755A3\r\n", 1, {}},
    {"nothing after the End Of File record is read",
     ":00000001FF\r\n:0100000055AB\r\n:0100000066990\r\n", 1, {}},
    {"End Of File with a bad checksum still ends the reading", ":00000001FE\r\n:0100000055AA\r\n", 0,
     {}, Cause::BadChecksum, 1},
    {"segment value lasts until the next type 02",
     ":020000020001FB\n:0100000011EE\n:0100010022DC\n:020000020000FC\n:0100000033CC\n", 1,
     {{0, {0x33}}, {16, {0x11, 0x22}}}},
    {"empty text", "", 1, {}},
    {"no line begins with a colon", "hello\r\n\r\n  \r\n# :0100000055AA\r\n", 1, {}},
    {"a blank before the colon skips the line", " :00000001FF\r\n:0100000055AA\r\n", 1, {{0, {0x55}}}},
    {"no End Of File record, no final LF", ":0100000055AA", 1, {{0, {0x55}}}},
    {"0x1A ends the text", ":0100000055AA\r\n\x1A:0100010066" "98\r\n:0100020077FF\r\n", 1, {{0, {0x55}}}},
    {"0x1A ends the last line", ":0100000055AA\x1A:0100010066" "98\r\n", 1, {{0, {0x55}}}},
    {"a non-hex digit counts as 0", ":010000005GAF\r\n", 1, {{0, {0x50}}}},
    // A sum that fails where a field holds a character that is no digit
    // says so; the record still takes effect as it reads.
    {"ZZ as data: stored as 0x00, named", ":0100000055AA\r\n:01000100ZZAB\r\n", 0,
     {{0, {0x55, 0x00}}}, Cause::NotHexDigit, 2},
    {"ZZ as checksum", ":0100000055ZZ\r\n", 0, {{0, {0x55}}}, Cause::NotHexDigit, 1},
    {"a blank in the address", ":0100 000559A\r\n", 0, {{0, {0x55}}}, Cause::NotHexDigit, 1},
    {"junk after the checksum is no field: a plain bad checksum", ":0100000055AB ZZ\r\n", 0,
     {{0, {0x55}}}, Cause::BadChecksum, 1},
    {"an earlier bad checksum stays the first fault", ":0100000055AB\r\n:01000100ZZAB\r\n", 0,
     {{0, {0x55, 0x00}}}, Cause::BadChecksum, 1},
    {"positions are computed wide",
     ":02000004FFFFFC\r\n:02000002FFFFFE\r\n:02FFFF00ABCD88\r\n:00000001FF\r\n", 1, {}},
    {"address counts on past 0xFFFF within a segment",
     ":020000020000FC\r\n:02FFFF00ABCD88\r\n", 1, {}},
    // Lines of more than 255 characters: the rest is passed over.
    {"rest of a long comment line is not a new line",
     std::string(255, 'x') + ":0100000055AA\r\n:0100010066" "98\r\n", 1, {{1, {0x66}}}},
    {"long record line: characters after the checksum ignored",
     ":0100000055AA" + std::string(400, ' ') + ":0100010066" "98\r\n", 1, {{0, {0x55}}}},
    {"122 data bytes fill exactly 255 characters", CountingRecord(122) + "\r\n", 1,
     {{0, Counting(0, 122)}}},
    {"123 data bytes do not fit: damaged", CountingRecord(123) + "\r\n", 0, {},
     Cause::DamagedRecord, 1},
    // Lines that end before the fields their count announces.
    {"data record cut short", ":10000000000102030405\r\n:0100010066" "98\r\n", 0, {{1, {0x66}}},
     Cause::DamagedRecord, 1},
    {"checksum missing", "\r\n:0100000055\r\n", 0, {}, Cause::DamagedRecord, 2},
    {"a colon alone", ":\r\n", 0, {}, Cause::DamagedRecord, 1},
    {"cut inside the type", ":01000000", 0, {}, Cause::DamagedRecord, 1},
    {"End Of File without checksum does not end the reading", ":00000001\r\n:0100000055AA\r\n", 0,
     {{0, {0x55}}}, Cause::DamagedRecord, 1},
    {"type 02 line ending before column 13 sets no segment",
     ":00000002FE\r\n:0100000055AA\r\n", 0, {{0, {0x55}}}, Cause::DamagedRecord, 1},
    {"type 02 with count 0 takes columns 9 to 12, checksum included",
     ":00000002FE01\r\n:0100000055AA\r\n", 1, {}},
    // The report names the first fault only.
    {"first fault reported",
     "comment\r\n\r\n:0100000055AB\r\n:01000100\r\n:00000001FF\r\n", 0, {{0, {0x55}}},
     Cause::BadChecksum, 3},
};

Bytes Expected(const ReadCase& c) {
  Bytes b(ImageSize, ErasedByte);
  for (const Patch& p : c.stored) {
    std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + p.at);
  }
  return b;
}

TEST(LoadHexFile, Cases) {
  TempDir dir;
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "in.hex";
    WriteWholeFile(file, c.text);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    EXPECT_EQ(LoadHexFile(file, buffer.data(), ImageSize, &report), c.result);
    EXPECT_TRUE(buffer == Expected(c));
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_EQ(report.line, c.line);
    // Without a report the result is the same.
    Bytes again(ImageSize, ErasedByte);
    EXPECT_EQ(LoadHexFile(file, again.data(), ImageSize), c.result);
  }
}

// The file arrives from the system in pieces; a line split between two
// pieces must read as if it came whole.
TEST(HexReader, PiecesOfAnySizeReadTheSame) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{254},
                              std::size_t{256}}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      Bytes buffer(ImageSize, ErasedByte);
      HexReader reader(buffer.data(), ImageSize);
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        if (!reader.Feed(c.text.data() + at, std::min(piece, c.text.size() - at))) break;
      }
      HexLoadReport report;
      EXPECT_EQ(reader.Finish(&report), c.result);
      EXPECT_TRUE(buffer == Expected(c));
      EXPECT_EQ(report.cause, c.cause);
      EXPECT_EQ(report.line, c.line);
    }
  }
}

// A file that loads without a fault but gives the buffer nothing: the
// window refuses it rather than show an erased image.
TEST(EmptyLoadCause, NoRecordOrNoDataInsideTheBuffer) {
  struct Case {
    const char* name;
    std::string text;
    Cause cause;
  };
  const Case cases[] = {
      {"empty file", "", Cause::NoRecords},
      {"Shift-JIS text", "\x83\x65\x83\x4C\x83\x58\x83\x67\r\n", Cause::NoRecords},
      {"the only data past 0xFF", ":0101000055A9\r\n:00000001FF\r\n", Cause::NothingInBuffer},
      {"data in the next linear page", ":020000040001F9\r\n:0100000055AA\r\n", Cause::NothingInBuffer},
      {"the End Of File record alone: the saved erased image", ":00000001FF\r\n", Cause::None},
      {"one record inside among others past the end", ":0101000055A9\r\n:01000000AA55\r\n", Cause::None},
      {"a record that starts inside and runs past the end",
       ":1000F800000102030405060708090A0B0C0D0E0F80\r\n", Cause::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    ASSERT_EQ(LoadHexText(c.text.data(), c.text.size(), buffer.data(), ImageSize, &report), 1);
    EXPECT_EQ(EmptyLoadCause(report, ImageSize), c.cause);
  }
}

TEST(LoadHexFile, ReportsTheLowestAndHighestPositionNamed) {
  const std::string text = ":0101000055A9\r\n:02003000AABB69\r\n:00004000C0\r\n";
  Bytes buffer(ImageSize, ErasedByte);
  HexLoadReport report;
  ASSERT_EQ(LoadHexText(text.data(), text.size(), buffer.data(), ImageSize, &report), 1);
  EXPECT_EQ(report.lowestAddress, 0x30);  // the empty record at 0x40 names nothing
  EXPECT_EQ(report.highestAddress, 0x100);
}

TEST(LoadHexFile, BytesNoRecordNamesKeepTheirValues) {
  TempDir dir;
  WriteWholeFile(dir / "in.hex", ":0100100055" "9A\r\n");
  Bytes buffer(ImageSize, 0x00);
  ASSERT_EQ(LoadHexFile(dir / "in.hex", buffer.data(), ImageSize), 1);
  Bytes expected(ImageSize, 0x00);
  expected[16] = 0x55;
  EXPECT_TRUE(buffer == expected);
}

TEST(LoadHexFile, EachCallStartsWithSegmentAndLinearZero) {
  TempDir dir;
  WriteWholeFile(dir / "first.hex", ":020000020001FB\r\n:020000040000FA\r\n");
  WriteWholeFile(dir / "second.hex", ":0100000055AA\r\n");
  Bytes buffer(ImageSize, ErasedByte);
  ASSERT_EQ(LoadHexFile(dir / "first.hex", buffer.data(), ImageSize), 1);
  ASSERT_EQ(LoadHexFile(dir / "second.hex", buffer.data(), ImageSize), 1);
  EXPECT_EQ(buffer[0], 0x55);
  EXPECT_EQ(buffer[16], ErasedByte);
}

TEST(LoadHexFile, StoresNothingIntoAnEmptyOrNegativeBuffer) {
  const std::string text = ":0100000055AA\r\n";
  for (int len : {0, -1, -65536}) {
    SCOPED_TRACE(len);
    std::uint8_t guard = 0x11;
    EXPECT_EQ(LoadHexText(text.data(), text.size(), &guard, len), 1);
    EXPECT_EQ(guard, 0x11);
  }
}

TEST(LoadHexFile, CannotOpen) {
  TempDir dir;
  const std::filesystem::path names[] = {dir / "missing.hex", dir / "no folder" / "x.hex", dir.path()};
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    Bytes buffer(ImageSize, 0x5A);
    HexLoadReport report{Cause::BadChecksum, 9};
    EXPECT_EQ(LoadHexFile(name, buffer.data(), ImageSize, &report), 0);
    EXPECT_TRUE(buffer == Bytes(ImageSize, 0x5A));
    EXPECT_EQ(report.cause, Cause::CannotOpen);
    EXPECT_EQ(report.line, 0);
  }
}

struct FieldCase {
  const char* text;
  int width;
  int value;
};

TEST(ParseHexField, Values) {
  const FieldCase cases[] = {
      {"00", 2, 0x00},     {"7f", 2, 0x7F},     {"FF", 2, 0xFF},     {"aB", 2, 0xAB},
      {"1234", 4, 0x1234}, {"ffff", 4, 0xFFFF}, {"F0x9", 4, 0xF009}, {"12345", 4, 0x1234},
      {"G1", 2, 0x01},     {" 1", 2, 0x01},     {"-1", 2, 0x01},     {"\x80\xff", 2, 0x00},
      {"::", 2, 0x00},     {"9g", 2, 0x90},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexField(c.text, c.width), c.value);
  }
}

TEST(ParseHexField, ReadsOnlyItsCharactersAndLeavesThemUnchanged) {
  // No terminator after the field: ASan would see a read past it.
  const char field[2] = {'A', '5'};
  EXPECT_EQ(ParseHexField(field, 2), 0xA5);
  EXPECT_EQ(field[0], 'A');
  EXPECT_EQ(field[1], '5');
}

}  // namespace
