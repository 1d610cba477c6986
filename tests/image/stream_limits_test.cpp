// Streams that may never end, and what the HEX reader tells of data past the
// buffer: the highest address any data record named, without changing what
// is stored; a binary stream read one byte past its length and no further; a
// HEX stream ended by a stop request, by a byte bound, or by the first data
// past the buffer when the caller asks for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "image/binary_file.h"
#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "tests/support/endless_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Cause = HexLoadReport::Cause;

using support::EndlessBuf;

// A stop request that says yes from its `after`-th question on.
struct StopAfter {
  int after;
  int asked = 0;
  bool operator()() { return ++asked >= after; }
};

TEST(HexHighestAddress, TellsTheHighestAddressNamedWhileStoringWhatFitsAsBefore) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t highest;
  };
  const Case cases[] = {
      {"no data record", ":00000001FF\n", -1},
      {"a data record of no bytes", ":0000100000F0\n:00000001FF\n", -1},
      {"inside the buffer", ":0100100041AE\n:00000001FF\n", 0x10},
      {"the last byte", ":0100FF0041BF\n", 0xFF},
      {"the first byte past it", ":01010000AA54\n", 0x100},
      {"a record across the end", ":0200FF004142BB\n", 0x100},
      {"the lower of two records later", ":01020000AA53\n:0100100041AE\n", 0x200},
      {"a damaged record names nothing", ":10020000AA\n:0100100041AE\n", 0x10},
      {"an extended linear address", ":020000040002F8\n:0100000041BE\n", 0x20000},
      {"an extended segment address", ":020000021000EC\n:0100000041BE\n", 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    LoadHexText(c.text.data(), c.text.size(), buffer.data(), ImageSize, &report);
    EXPECT_EQ(report.highestAddress, c.highest);
    // What is stored is what the reader stored before it told the highest
    // address: bytes inside the buffer, the rest dropped.
    Bytes expected(ImageSize, ErasedByte);
    if (c.highest == 0x10 || std::string(c.name) == "the lower of two records later") expected[0x10] = 0x41;
    if (c.highest == 0xFF) expected[0xFF] = 0x41;
    if (std::string(c.name) == "a record across the end") expected[0xFF] = 0x41;
    EXPECT_TRUE(buffer == expected);
  }
}

TEST(StreamLimits, AnEndlessBinaryStreamIsReadOneBytePastTheLength) {
  for (const int len : {0, 128, 256, 131072}) {
    SCOPED_TRACE(len);
    EndlessBuf endless("");
    std::istream in(&endless);
    Bytes buffer(static_cast<std::size_t>(len) + 1, 0xEE);
    BinaryLoadReport report;
    EXPECT_EQ(LoadBinaryStream(in, buffer.data(), len, &report), 0);
    EXPECT_EQ(report.cause, BinaryLoadReport::Cause::WrongSize);
    EXPECT_EQ(report.fileSize, -1);
    EXPECT_EQ(buffer.back(), 0xEE) << "a byte past the buffer was written";
    // The stream's own buffering takes whole pieces; no more than one.
    EXPECT_LE(endless.Taken(), len + 1 + 4096 * 2);
  }
}

TEST(StreamLimits, AStopRequestEndsTheReadingOfEitherKind) {
  for (const int after : {1, 2, 5}) {
    SCOPED_TRACE(after);
    {
      EndlessBuf endless("");
      std::istream in(&endless);
      Bytes buffer(131072);
      BinaryLoadReport report;
      StreamLimits limits;
      limits.stopRequested = StopAfter{after};
      EXPECT_EQ(LoadBinaryStream(in, buffer.data(), 131072, &report, limits), 0);
      EXPECT_EQ(report.cause, BinaryLoadReport::Cause::Stopped);
    }
    {
      EndlessBuf endless("\n");
      std::istream in(&endless);
      Bytes buffer(ImageSize);
      HexLoadReport report;
      StreamLimits limits;
      limits.stopRequested = StopAfter{after};
      EXPECT_EQ(LoadHexStream(in, buffer.data(), ImageSize, &report, limits), 0);
      EXPECT_EQ(report.cause, Cause::Stopped);
    }
  }
  // Asked once more after the end: a read a signal cut short ends like the
  // stream, and must not pass for a whole one.
  const std::string whole = ":0100000041BE\n:00000001FF\n";
  const int questions = 2;  // before the first piece, after the end
  std::istringstream hex(whole);
  Bytes buffer(ImageSize);
  HexLoadReport report;
  StreamLimits limits;
  limits.stopRequested = StopAfter{questions};
  EXPECT_EQ(LoadHexStream(hex, buffer.data(), ImageSize, &report, limits), 0);
  EXPECT_EQ(report.cause, Cause::Stopped);
  std::istringstream bin(std::string(16, 'x'));
  BinaryLoadReport binary;
  limits.stopRequested = StopAfter{questions};
  EXPECT_EQ(LoadBinaryStream(bin, buffer.data(), 16, &binary, limits), 0);
  EXPECT_EQ(binary.cause, BinaryLoadReport::Cause::Stopped);
}

TEST(StreamLimits, AnEndlessHexStreamEndsAtItsBounds) {
  struct Case {
    const char* name;
    std::string line;  // repeated without end
    bool endAtDataPastEnd;
    Cause cause;
    std::int64_t line_;  // the line reported
  };
  const Case cases[] = {
      {"zero bytes, as /dev/zero", "", false, Cause::TooLong, 1},
      {"empty lines", "\n", false, Cause::TooLong, 0},
      {"records inside the buffer", ":0100100041AE\n", false, Cause::TooLong, 0},
      {"records inside the buffer, past-end data refused", ":0100100041AE\n", true, Cause::TooLong, 0},
      {"records past the buffer, refused at the first", ":01010000AA54\n", true, Cause::DataPastEnd, 1},
      {"records past the buffer, not refused", ":01010000AA54\n", false, Cause::TooLong, 0},
  };
  constexpr std::int64_t kBound = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessBuf endless(c.line);
    std::istream in(&endless);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    StreamLimits limits;
    limits.maxBytes = kBound;
    limits.endAtDataPastEnd = c.endAtDataPastEnd;
    EXPECT_EQ(LoadHexStream(in, buffer.data(), ImageSize, &report, limits), 0);
    EXPECT_EQ(report.cause, c.cause);
    if (c.line_ != 0) {
      EXPECT_EQ(report.line, c.line_);
    }
    EXPECT_LE(endless.Taken(), kBound + 2 * 65536 + 8192) << "read on past the bound";
    if (c.cause == Cause::DataPastEnd) {
      EXPECT_EQ(report.highestAddress, 0x100);
    }
  }
}

TEST(StreamLimits, AFiniteStreamWithinTheBoundsLoadsAsWithoutThem) {
  const std::string text = std::string(1000, '\n') + ":01010000AA54\n:0100100041AE\n:00000001FF\n";
  for (const bool pastEnd : {false, true}) {
    SCOPED_TRACE(pastEnd);
    std::istringstream in(text);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    StreamLimits limits;
    limits.maxBytes = static_cast<std::int64_t>(text.size());
    limits.stopRequested = [] { return false; };
    limits.endAtDataPastEnd = pastEnd;
    // The whole text comes in one piece, so the past-end record is only
    // seen with the End Of File record after it: the load is complete.
    EXPECT_EQ(LoadHexStream(in, buffer.data(), ImageSize, &report, limits), 1);
    EXPECT_EQ(report.cause, Cause::None);
    EXPECT_EQ(report.highestAddress, 0x100);
    EXPECT_EQ(buffer[0x10], 0x41);
  }
}

}  // namespace
