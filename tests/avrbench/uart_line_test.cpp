// The serial line the bench puts between host and firmware: what a receiver
// at its own speed makes of frames sent at another.
#include "avrbench/uart_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace avrbench {
namespace {

std::vector<std::uint8_t> Bytes(const std::vector<Received>& rs) {
  std::vector<std::uint8_t> out;
  for (const Received& r : rs) out.push_back(r.byte);
  return out;
}

struct SpeedCase {
  const char* name;
  double sendBit;     // bit time of the sender
  double receiveBit;  // bit time of the receiver
  bool sameBytes;     // the receiver gets exactly what was sent, without framing errors
};

// 1e6 / baud: bit times in microseconds.
const SpeedCase kSpeeds[] = {
    {"SameSpeed", 104.1667, 104.1667, true},
    {"Receiver2Point1PercentFast", 8.6806, 8.5, true},     // 16 MHz at 115200
    {"Receiver3Point5PercentSlow", 8.6806, 9.0, true},     // 8 MHz at 115200
    {"Receiver6PercentSlow", 8.6806, 9.2, false},          // beyond what 8N1 bears
    {"ReceiverTwelveTimesSlower", 8.6806, 104.1667, false},
    {"ReceiverTwelveTimesFaster", 104.1667, 8.6806, false},
};

class UartSpeeds : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(UartSpeeds, ReceiverGetsWhatARealOneWould) {
  const SpeedCase& c = GetParam();
  // Every byte value that makes a difference: edges at every bit position,
  // all-zero and all-one data, back to back.
  const std::vector<std::uint8_t> sent = {0x03, 0x20, 0xFF, 0x00, 0x55, 0xAA, 0x01, 0x80, 0x7F, 0xFE, 0x3C, 0xC3};
  UartLine line;
  for (std::uint8_t b : sent) line.Send(b, 0, c.sendBit);
  UartReceiver rx(c.receiveBit);
  const std::vector<Received> got = rx.Poll(line, line.IdleFrom() + 20 * c.receiveBit);
  int framingErrors = 0;
  for (const Received& r : got) framingErrors += r.framingError ? 1 : 0;
  if (c.sameBytes) {
    EXPECT_EQ(Bytes(got), sent);
    EXPECT_EQ(framingErrors, 0);
  } else {
    EXPECT_TRUE(Bytes(got) != sent || framingErrors > 0) << "speeds this far apart cannot carry the bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, UartSpeeds, ::testing::ValuesIn(kSpeeds),
                         [](const ::testing::TestParamInfo<SpeedCase>& p) { return std::string(p.param.name); });

TEST(UartLine, ByteIsHandedOutAtItsStopBitAndNotBefore) {
  UartLine line;
  const double start = line.Send(0xA5, 1000, 10);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(line.IdleFrom(), 1100);
  UartReceiver rx(10);
  EXPECT_EQ(rx.Due(line), 1095);
  EXPECT_TRUE(rx.Poll(line, 1094.9).empty()) << "the stop bit has not been sampled yet";
  const std::vector<Received> got = rx.Poll(line, 1095);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].byte, 0xA5);
  EXPECT_EQ(got[0].at, 1095);
  EXPECT_EQ(got[0].startEdge, 1000);
  EXPECT_FALSE(got[0].framingError);
  EXPECT_EQ(rx.Due(line), kNever) << "nothing more on the line";
}

TEST(UartLine, FramesQueueBehindEachOtherAndTheLineIdlesHigh) {
  UartLine line;
  EXPECT_TRUE(line.Level(0));
  line.Send(0x00, 0, 10);
  const double second = line.Send(0xFF, 5, 10);
  EXPECT_EQ(second, 100) << "a frame waits for the one before it";
  EXPECT_FALSE(line.Level(5)) << "start bit";
  EXPECT_FALSE(line.Level(85)) << "data bit 7 of 0x00";
  EXPECT_TRUE(line.Level(95)) << "stop bit";
  EXPECT_FALSE(line.Level(105)) << "start bit of 0xFF";
  EXPECT_TRUE(line.Level(115)) << "data of 0xFF";
  EXPECT_TRUE(line.Level(500)) << "idle";
  EXPECT_EQ(line.NextFallingEdge(1), 100);
  EXPECT_EQ(line.NextFallingEdge(101), kNever);
}

TEST(UartLine, AGlitchShorterThanHalfABitIsNoStartBit) {
  // A receiver four times slower sees the sender's 0xFF frame as a short low
  // pulse: at the middle of its start bit the line is high again.
  UartLine line;
  line.Send(0xFF, 0, 10);
  UartReceiver rx(40);
  EXPECT_TRUE(rx.Poll(line, 1000).empty());
  EXPECT_EQ(rx.Due(line), kNever);
}

}  // namespace
}  // namespace avrbench
