// The MPSSE streams of the FTDI bus as bytes, and its clock rule.
#include "usb/ftdi_mpsse.h"

#include <gtest/gtest.h>

#include <vector>

namespace usb::ftdi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FtdiClock, TheFastestClockNotAboveTheSpeedAskedFor) {
  struct Case {
    std::uint32_t hz;
    ClockSetting want;
  };
  const Case cases[] = {
      {1'000'000, {false, 29, 1'000'000}},   // the default: 60 MHz / 60
      {6'000'000, {false, 4, 6'000'000}},
      {30'000'000, {false, 0, 30'000'000}},  // the fastest: divisor 0
      {7'000'000, {false, 4, 6'000'000}},    // between two settings: the slower one
      {20'000'000, {false, 1, 15'000'000}},
      {458, {false, 65502, 457}},            // the slowest the 60 MHz master clock reaches
      {457, {true, 13129, 456}},             // below it, the 12 MHz master clock
      {400, {true, 14999, 400}},
      {92, {true, 65217, 91}},               // the slowest of all (91.99 Hz)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const std::optional<ClockSetting> got = ClockFor(c.hz);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    EXPECT_LE(got->hz, c.hz);
    EXPECT_EQ(SckHz(got->divideBy5, got->divisor), got->hz);
  }
}

TEST(FtdiClock, SpeedsOutOfReachAreRefused) {
  for (const std::uint32_t hz : {0u, 1u, 91u, 30'000'001u, 60'000'000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(hz);
    EXPECT_FALSE(ClockFor(hz).has_value());
  }
}

TEST(FtdiStreams, CommandsByteByByte) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  const Case cases[] = {
      {"setup at 1 MHz", SetupCommands(*ClockFor(1'000'000)),
       {0x8A, 0x97, 0x8D, 0x85, 0x86, 0x1D, 0x00, 0x80, 0x08, 0x0B}},
      {"setup at 400 Hz", SetupCommands(*ClockFor(400)),
       {0x8B, 0x97, 0x8D, 0x85, 0x86, 0x97, 0x3A, 0x80, 0x08, 0x0B}},
      {"sync", SyncCommands(), {0xAA, 0x87}},
      {"WREN", TransactionCommands(Bytes{0x06}),
       {0x80, 0x00, 0x0B, 0x31, 0x00, 0x00, 0x06, 0x80, 0x08, 0x0B, 0x87}},
      {"RDSR", TransactionCommands(Bytes{0x05, 0xFF}),
       {0x80, 0x00, 0x0B, 0x31, 0x01, 0x00, 0x05, 0xFF, 0x80, 0x08, 0x0B, 0x87}},
      {"READ 4 at 0x10", TransactionCommands(Bytes{0x03, 0x10, 0xFF, 0xFF, 0xFF, 0xFF}),
       {0x80, 0x00, 0x0B, 0x31, 0x05, 0x00, 0x03, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x08, 0x0B, 0x87}},
      {"WRITE 2 at 0x0123 (two address bytes)", TransactionCommands(Bytes{0x02, 0x01, 0x23, 0xA5, 0x5A}),
       {0x80, 0x00, 0x0B, 0x31, 0x04, 0x00, 0x02, 0x01, 0x23, 0xA5, 0x5A, 0x80, 0x08, 0x0B, 0x87}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FtdiStreams, TheLengthFieldCountsFromZeroInTwoBytes) {
  const Bytes frame(300, 0xFF);
  const Bytes got = TransactionCommands(frame);
  ASSERT_EQ(got.size(), 300u + 10u);
  EXPECT_EQ(got[3], kClockBytesInOut);
  EXPECT_EQ(got[4], 0x2B);  // 299 = 0x012B
  EXPECT_EQ(got[5], 0x01);
}

TEST(FtdiStreams, OnlyTheProbesAnswerIsTakenForSync) {
  EXPECT_TRUE(IsSyncReply(Bytes{0xFA, 0xAA}));
  EXPECT_FALSE(IsSyncReply(Bytes{0xFA, 0xAB}));
  EXPECT_FALSE(IsSyncReply(Bytes{0xAA, 0xFA}));
  EXPECT_FALSE(IsSyncReply(Bytes{0xFA}));
  EXPECT_FALSE(IsSyncReply(Bytes{}));
}

}  // namespace
}  // namespace usb::ftdi
